// The loops bench_icmp and bench_flight measure against: the ICMP
// library's one-at-a-time IcmpSendEcho over 127.0.0.0/16, and the least a
// correct ping loop does on one socket (sendto, poll, recvmsg).
#pragma once

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Echo builds 8 header bytes plus these 56, so a packet is 64 bytes. Payload copies 18 bytes of
// text into a buffer of this size, so it must not drop below 18.
inline constexpr std::size_t kPayload = 56;
inline constexpr int kTimeoutMs = 1000;

// 127.0.0.1 .. 127.0.255.254, in network byte order.
inline std::uint32_t Address(int i) { return htonl(0x7f000001u + static_cast<std::uint32_t>(i)); }

inline std::vector<std::uint8_t> Payload() {
    std::vector<std::uint8_t> p(kPayload, ' ');
    // Copies the 18 characters without the terminating null; the bytes after them stay spaces.
    std::memcpy(p.data(), "Data for Ping Test", 18);
    return p;
}

struct Result {
    int answered = 0;
    double seconds = 0;
    double Rate() const { return seconds > 0 ? answered / seconds : 0; }
    // Sums echoes and time separately, so Rate() of a total is weighted by time: 100 echoes in 1 s
    // plus 100 in 3 s give 50 a second, not the mean of the two rates.
    void Add(const Result& r) {
        answered += r.answered;
        seconds += r.seconds;
    }
};

class LibraryLoop {
public:
    LibraryLoop()
        : handle_(icmpapi::IcmpCreateFile()),
          payload_(Payload()),
          reply_(sizeof(icmpapi::TIcmpEchoReply) + kPayload) {
        // A throw here skips the destructor, so the invalid handle is never passed to
        // IcmpCloseHandle.
        if (handle_ == INVALID_HANDLE_VALUE)
            throw std::runtime_error("IcmpCreateFile failed: " + std::to_string(kernel::GetLastError()));
        options_.Ttl = 64;
    }
    ~LibraryLoop() { icmpapi::IcmpCloseHandle(handle_); }

    // Each echo finishes or times out before the next is sent, and a timeout's wait counts in
    // seconds, so one silent address lowers the rate sharply.
    Result Run(int first, int count) {
        Result r;
        const auto start = Clock::now();
        for (int i = first; i < first + count; ++i) {
            r.answered += static_cast<int>(
                icmpapi::IcmpSendEcho(handle_, Address(i), payload_.data(), kPayload, &options_,
                                      reply_.data(), static_cast<DWORD>(reply_.size()), kTimeoutMs));
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return r;
    }

private:
    HANDLE handle_;
    std::vector<std::uint8_t> payload_;
    // Room for one reply structure and its echoed data, reused by every call in Run.
    std::vector<std::uint8_t> reply_;
    icmpapi::TIPOptionInformation options_{};
};

// Internet checksum over big-endian 16-bit words. For the bytes 08 00 ff ff the sum is 0x107ff,
// the carry folds back in to give 0x0800, and the complement is 0xf7ff.
inline std::uint16_t Checksum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (n & 1) sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// The least a correct ping loop does: build, send, wait, read until the
// reply with our sequence (and, on a raw socket, identifier) from the target
// comes. A raw socket gets a type filter as the library's does, so that
// neither loop reads its own requests back.
class BareLoop {
public:
    explicit BareLoop(bool raw)
        : raw_(raw),
          fd_(::socket(AF_INET, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, IPPROTO_ICMP)),
          // Not the process id, which the library's first raw handle uses.
          id_(static_cast<std::uint16_t>(::getpid() ^ 0xa5a5)),
          payload_(Payload()),
          buffer_(65536) {
        if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        if (raw) {
            icmp_filter filter{};
            // A set bit blocks that ICMP type. Echo reply is type 0, so the mask 0xfffffffe lets
            // only bit 0 through.
            filter.data = ~(1u << ICMP_ECHOREPLY);
            ::setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        }
    }
    ~BareLoop() { ::close(fd_); }

    Result Run(int first, int count) {
        // The library's replies, which this socket also saw while the library
        // had its turn, are no cost of this loop: clear them off the clock.
        while (::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT) >= 0) {
        }
        // Address(i) gets sequence i + 1, so a chunk starting at 4096 sends 4097 to 127.0.16.1.
        // Later rounds reuse the same numbers, so the draining above also discards late replies
        // that would otherwise match.
        std::uint16_t seq = static_cast<std::uint16_t>(first + 1);
        Result r;
        const auto start = Clock::now();
        for (int i = first; i < first + count; ++i) r.answered += Echo(Address(i), seq++);
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return r;
    }

private:
    int Echo(std::uint32_t target, std::uint16_t seq) {
        std::uint8_t packet[8 + kPayload] = {8,
                                             0,
                                             0,
                                             0,
                                             static_cast<std::uint8_t>(id_ >> 8),
                                             static_cast<std::uint8_t>(id_),
                                             static_cast<std::uint8_t>(seq >> 8),
                                             static_cast<std::uint8_t>(seq)};
        std::memcpy(packet + 8, payload_.data(), kPayload);
        // The checksum bytes must still be zero here; the result is then stored high byte first,
        // the order in which Checksum reads words.
        const std::uint16_t sum = Checksum(packet, sizeof packet);
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = target;
        if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            return 0;
        // Fixed once per echo, so unrelated packets cannot prolong the wait.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        for (;;) {
            // Rounds up so that a remaining 0.4 ms polls for 1 ms instead of counting as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return 0;
            sockaddr_in from{};
            iovec iov{buffer_.data(), buffer_.size()};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
            // Readiness does not guarantee a packet; a failed read goes back to poll for the time
            // left.
            if (n < 0) continue;
            const std::uint8_t* b = buffer_.data();
            // A raw IPv4 socket delivers the IP header too, its length in 32-bit words in the low
            // four bits: 0x45 gives 5 * 4 = 20 bytes. A datagram socket starts at the ICMP header.
            const std::size_t at = raw_ ? static_cast<std::size_t>(b[0] & 0x0f) * 4 : 0;
            if (static_cast<std::size_t>(n) < at + 8 || b[at] != 0) continue;
            const std::uint16_t gotId = static_cast<std::uint16_t>(b[at + 4] << 8 | b[at + 5]);
            const std::uint16_t gotSeq = static_cast<std::uint16_t>(b[at + 6] << 8 | b[at + 7]);
            // The identifier is compared only on raw sockets, because the kernel puts its own into
            // packets sent on a datagram ICMP socket.
            if (gotSeq == seq && (!raw_ || gotId == id_) && from.sin_addr.s_addr == target) return 1;
        }
    }

    bool raw_;
    int fd_;
    std::uint16_t id_;
    std::vector<std::uint8_t> payload_;
    // Holds the largest IPv4 packet, 65535 bytes; shared by the draining in Run and the reads in
    // Echo.
    std::vector<std::uint8_t> buffer_;
};

}  // namespace bench
