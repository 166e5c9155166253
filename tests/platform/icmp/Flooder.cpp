/*
 * Sniffs echo requests on one raw socket and sends forged replies through another, both used by a
 * single thread. Each request overwrites the identifier, sequence number and target that later
 * packets are built from, while the send schedule keeps running from the first one. Only the two
 * counters are atomic, since they can be read while the thread runs.
 */
#include "tests/platform/icmp/Flooder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/icmp/HostileHost.h"

namespace hostile {

using Clock = std::chrono::steady_clock;

// The rate is held in whole packets per millisecond, at least 1: 2500 a second becomes 2000, and
// 300 becomes 1000.
Flooder::Flooder(testnet::TestNet& net, testnet::TestNet::Host& host, std::uint32_t us,
                 std::uint32_t stranger, int packetsPerSecond)
    : us_(us), stranger_(stranger), perMillisecond_(std::max(1, packetsPerSecond / 1000)) {
    net.Sysctl(&host, "net.ipv4.icmp_echo_ignore_all", "1");
    thread_.emplace(
        host, "Flooder",
        [this] {
            sniff_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            send_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
            if (sniff_ >= 0 && send_ >= 0) return std::string();
            return std::string("socket: ") + std::strerror(errno);
        },
        [this](int stopFd) { Loop(stopFd); });
}

Flooder::~Flooder() {
    // The loop still uses both descriptors, so it has to end before they are closed.
    thread_->Stop();
    for (int fd : {sniff_, send_})
        if (fd >= 0) ::close(fd);
}

void Flooder::Loop(int stopFd) {
    std::vector<std::uint8_t> buffer(65536);
    std::uint16_t id = 0;
    std::uint16_t seq = 0;
    std::uint32_t target = 0;
    bool seen = false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = us_;
    Clock::time_point start;
    long long n = 0;
    for (;;) {
        pollfd fds[2] = {{sniff_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // Sleeps without limit until a request is seen, then wakes at least about every
        // millisecond to send. After EINTR the revents are still zero, so the round goes on as if
        // nothing had arrived.
        if (::poll(fds, 2, seen ? 1 : -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        // The latest echo request: its identifier and sequence number.
        while (fds[0].revents & POLLIN) {
            const ssize_t got = ::recv(sniff_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0) break;
            const std::size_t ihl = (buffer[0] & 0x0fu) * 4u;
            if (got < 20 || static_cast<std::size_t>(got) < ihl + 8 || buffer[ihl] != 8) continue;
            id = static_cast<std::uint16_t>(buffer[ihl + 4] << 8 | buffer[ihl + 5]);
            seq = static_cast<std::uint16_t>(buffer[ihl + 6] << 8 | buffer[ihl + 7]);
            std::memcpy(&target, &buffer[16], 4);
            if (!seen) start = Clock::now();
            seen = true;
            ++requests_;
        }
        if (!seen) continue;
        // What is owed by now at the rate asked for; after a stall (the
        // thread not scheduled), at most a quarter second's worth at once.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        // At 20 per millisecond, 3000 microseconds in with n at 40, 60 - 40 = 20 are owed.
        long long owed = elapsed * perMillisecond_ / 1000 - n;
        if (owed > 250LL * perMillisecond_) {
            // Moving n past the surplus writes it off; otherwise the next round would owe it
            // again.
            n += owed - 250LL * perMillisecond_;
            owed = 250LL * perMillisecond_;
        }
        for (; owed > 0; --owed, ++n) {
            const bool wrongSeq = n % 2 == 0;
            // The XOR mask runs from 1 to 0x7fff, never zero, so the result always differs from
            // seq.
            const Bytes reply = EchoReply(
                id, wrongSeq ? static_cast<std::uint16_t>(seq ^ (1 + n % 0x7fff)) : seq, Bytes(56, ' '));
            const Bytes ip = Ip(wrongSeq ? target : stranger_, us_, reply);
            // A failed send still advances n, so it is not retried, only left out of the count.
            if (::sendto(send_, ip.data(), ip.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >=
                0)
                ++sent_;
        }
    }
}

}  // namespace hostile
