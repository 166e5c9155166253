// A test host that floods us with ICMP packets carrying the identifier of
// the last echo request it saw, none of them that echo's answer: echo
// replies from the echo's target with another sequence number, and the
// right sequence number from a third party's address. Our socket takes them
// all (the kernel matches datagram sockets, and our raw socket's filter
// matches, by identifier alone), so each must be read and thrown away.
//
// It runs a thread inside a TestNet host's namespace, switches that host's
// own echo replies off (the target stays silent) and sends at a steady
// rate from the first request it sees, in bursts of about a millisecond's
// packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "tests/support/netns/HostThread.h"
#include "tests/support/netns/TestNet.h"

namespace hostile {

class Flooder {
public:
    // Floods `us` (network order) from `host`; `stranger` is the third
    // party's address. Throws std::runtime_error when it cannot start.
    Flooder(testnet::TestNet& net, testnet::TestNet::Host& host, std::uint32_t us, std::uint32_t stranger,
            int packetsPerSecond);
    ~Flooder();
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    long long Sent() const { return sent_; }
    long long Requests() const { return requests_; }

private:
    void Loop(int stopFd);

    std::uint32_t us_;
    std::uint32_t stranger_;
    int perMillisecond_;
    int sniff_ = -1;
    int send_ = -1;
    std::atomic<long long> sent_{0};
    std::atomic<long long> requests_{0};
    std::optional<testnet::HostThread> thread_;
};

}  // namespace hostile
