// How much the ICMP library costs per echo: a sweep of 127.0.0.0/16 (every
// address answers on loopback) through IcmpSendEcho, against the same sweep
// through a bare sendto/poll/recvmsg loop on one socket of the same kind,
// for datagram and raw ICMP sockets. Prints both rates, their ratio, and
// the median ratio of the short alternating chunks the sweeps are run in
// (each chunk run by both loops back to back, a pair), with the least and
// greatest of those ratios.
//
// It runs only inside a network namespace of its own (scripts/netns-run),
// because it changes the namespace's ping group range and sends real echoes.
//
//   bench_icmp [--count N] [--rounds R] [--chunk N]
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "tests/support/netns/TestNet.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 56;
constexpr int kTimeoutMs = 1000;

// 127.0.0.1 .. 127.0.255.254, in network byte order.
std::uint32_t Address(int i) { return htonl(0x7f000001u + static_cast<std::uint32_t>(i)); }

std::vector<std::uint8_t> Payload() {
    std::vector<std::uint8_t> p(kPayload, ' ');
    std::memcpy(p.data(), "Data for Ping Test", 18);
    return p;
}

struct Result {
    int answered = 0;
    double seconds = 0;
    double Rate() const { return seconds > 0 ? answered / seconds : 0; }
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
        if (handle_ == INVALID_HANDLE_VALUE)
            throw std::runtime_error("IcmpCreateFile failed: " + std::to_string(kernel::GetLastError()));
        options_.Ttl = 64;
    }
    ~LibraryLoop() { icmpapi::IcmpCloseHandle(handle_); }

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
    std::vector<std::uint8_t> reply_;
    icmpapi::TIPOptionInformation options_{};
};

std::uint16_t Checksum(const std::uint8_t* p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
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
        const std::uint16_t sum = Checksum(packet, sizeof packet);
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = target;
        if (::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            return 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
        for (;;) {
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
            if (n < 0) continue;
            const std::uint8_t* b = buffer_.data();
            const std::size_t at = raw_ ? static_cast<std::size_t>(b[0] & 0x0f) * 4 : 0;
            if (static_cast<std::size_t>(n) < at + 8 || b[at] != 0) continue;
            const std::uint16_t gotId = static_cast<std::uint16_t>(b[at + 4] << 8 | b[at + 5]);
            const std::uint16_t gotSeq = static_cast<std::uint16_t>(b[at + 6] << 8 | b[at + 7]);
            if (gotSeq == seq && (!raw_ || gotId == id_) && from.sin_addr.s_addr == target) return 1;
        }
    }

    bool raw_;
    int fd_;
    std::uint16_t id_;
    std::vector<std::uint8_t> payload_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

int main(int argc, char** argv) {
    int count = 65534;  // 127.0.0.1 .. 127.0.255.254
    int rounds = 3;
    int chunk = 4096;  // echoes per turn of each loop
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--count")
            count = std::clamp(std::atoi(argv[i + 1]), 1, 65534);
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--chunk")
            chunk = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: bench_icmp [--count N] [--rounds R] [--chunk N]\n");
            return 2;
        }
    }
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "bench_icmp refuses to run: %s\n", problem.c_str());
        return 1;
    }
    std::printf(
        "%d echoes to 127.0.0.1..%s, %zu data bytes, %d rounds\n", count,
        [&] {
            in_addr last{};
            last.s_addr = Address(count - 1);
            return std::string(inet_ntoa(last));
        }()
            .c_str(),
        kPayload, rounds);
    std::printf("%-9s %14s %14s %8s %8s   %s\n", "socket", "library/s", "bare loop/s", "ratio", "median",
                "range of the pairs' ratios");
    for (const bool raw : {false, true}) {
        // A namespace of its own per kind: a user namespace cannot shut
        // datagram ICMP sockets off again once they were allowed.
        std::unique_ptr<testnet::TestNet> net;
        try {
            net = std::make_unique<testnet::TestNet>();
            net->AllowDatagramIcmp(!raw);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_icmp: %s\n", e.what());
            return 1;
        }
        try {
            LibraryLoop libraryLoop;
            BareLoop bareLoop(raw);
            // Short alternating chunks over the same addresses, so that a
            // change in the machine's load hits both loops alike; the median
            // of the chunks' ratios is the figure.
            Result library, bare;
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round) {
                for (int first = 0; first < count; first += chunk) {
                    const int n = std::min(chunk, count - first);
                    // The second loop over a chunk finds the kernel's state
                    // for those addresses warm: take turns at being first.
                    Result l, b;
                    if ((first / chunk) % 2 == 0) {
                        l = libraryLoop.Run(first, n);
                        b = bareLoop.Run(first, n);
                    } else {
                        b = bareLoop.Run(first, n);
                        l = libraryLoop.Run(first, n);
                    }
                    library.Add(l);
                    bare.Add(b);
                    if (l.Rate() > 0 && b.Rate() > 0) ratios.push_back(l.Rate() / b.Rate());
                }
            }
            if (library.answered != count * rounds || bare.answered != count * rounds)
                std::fprintf(stderr, "warning: %d and %d of %d answered\n", library.answered, bare.answered,
                             count * rounds);
            std::sort(ratios.begin(), ratios.end());
            const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
            const double low = ratios.empty() ? 0 : ratios.front();
            const double high = ratios.empty() ? 0 : ratios.back();
            std::printf("%-9s %14.0f %14.0f %7.1f%% %7.1f%%   %5.1f%% .. %5.1f%% (%zu pairs)\n",
                        raw ? "raw" : "datagram", library.Rate(), bare.Rate(),
                        100.0 * library.Rate() / bare.Rate(), 100.0 * median, 100.0 * low, 100.0 * high,
                        ratios.size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_icmp: %s\n", e.what());
            return 1;
        }
    }
    return 0;
}
