// A thread of a test's own inside a TestNet host's namespace (setns applies
// to the calling thread only), for peers that answer in that host in place
// of its kernel.
//
// Every signal is blocked in it: signals are for the test's own thread,
// which interrupts its waits on purpose in some tests.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "tests/support/netns/TestNet.h"

namespace testnet {

class HostThread {
public:
    // Runs `open` in the host's namespace: it opens what the peer needs
    // there and returns what went wrong, empty when nothing did. Then runs
    // `serve` there until `stopFd` is readable. Throws std::runtime_error,
    // its message starting with `who`, when the thread cannot get into the
    // namespace or `open` fails; `serve` has not run then.
    HostThread(const TestNet::Host& host, const std::string& who, std::function<std::string()> open,
               std::function<void(int stopFd)> serve);
    // Stop() first.
    ~HostThread();
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    // Makes stopFd readable and joins the thread; afterwards what `open`
    // made may be released. Does nothing the second time.
    void Stop();

private:
    int stop_[2] = {-1, -1};  // a pipe: writing to it ends `serve`
    std::thread thread_;
};

}  // namespace testnet
