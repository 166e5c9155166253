/*
 * Starts a thread, moves it into a host's network namespace and runs two callbacks there. The
 * constructor waits on a promise for the outcome of setns and `open`, so its caller gets a running
 * peer or an exception. A pipe carries the stop request.
 */
#include "tests/support/netns/HostThread.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>
#include <utility>

namespace testnet {

HostThread::HostThread(const TestNet::Host& host, const std::string& who, std::function<std::string()> open,
                       std::function<void(int stopFd)> serve) {
    const std::string nsPath = "/proc/" + std::to_string(host.Pid()) + "/ns/net";
    const int nsFd = ::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) throw std::runtime_error(who + ": open " + nsPath + ": " + std::strerror(errno));
    if (::pipe2(stop_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        ::close(nsFd);
        throw std::runtime_error(who + ": pipe: " + why);
    }
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    thread_ = std::thread([this, nsFd, &started, open = std::move(open), serve = std::move(serve)] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::string problem;
        if (::setns(nsFd, CLONE_NEWNET) != 0) problem = std::string("setns: ") + std::strerror(errno);
        ::close(nsFd);
        if (problem.empty()) problem = open();
        const bool ok = problem.empty();
        // Wakes the constructor, which may return or throw while this thread goes on.
        started.set_value(problem);  // `started` is gone after this
        if (ok) serve(stop_[0]);
    });
    const std::string problem = result.get();
    if (!problem.empty()) {
        // The destructor does not run when a constructor throws, so the thread and pipe are
        // released here; destroying a joinable std::thread would end the process.
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
        throw std::runtime_error(who + ": " + problem);
    }
}

HostThread::~HostThread() {
    Stop();
    ::close(stop_[0]);
    ::close(stop_[1]);
}

void HostThread::Stop() {
    if (!thread_.joinable()) return;
    // Polling does not consume this byte, so stopFd stays readable for later polls too.
    const char stop = 1;
    (void)!::write(stop_[1], &stop, 1);
    thread_.join();
}

}  // namespace testnet
