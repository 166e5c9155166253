/*
 * Builds IPv4 and ICMP packets byte by byte and runs the thread that sends them as answers. Loop
 * does all the socket work: it sends what is due, sleeps until the next send time, a request or
 * the stop signal, then turns a request into scheduled packets through the next plan. The test's
 * thread only queues plans and reads counters, under one mutex. A condition variable tells it when
 * a send has returned or a request has been planned.
 */
#include "tests/platform/icmp/HostileHost.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace hostile {
namespace {

using Clock = std::chrono::steady_clock;

// Big-endian, as network headers need: 0x1234 is stored as 0x12, 0x34.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The value is in network order already, so its bytes are copied without a swap.
void PutAddress(Bytes& b, std::size_t at, std::uint32_t networkOrder) {
    std::memcpy(&b[at], &networkOrder, 4);
}

// The wall clock, because the kernel's receive stamps use it too; a steady-clock reading could not
// be subtracted from them.
std::int64_t WallNs() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint32_t rest, const Bytes& data) {
    Bytes m(8 + data.size(), 0);
    m[0] = type;
    m[1] = code;
    Put16(m, 4, static_cast<std::uint16_t>(rest >> 16));
    Put16(m, 6, static_cast<std::uint16_t>(rest));
    std::copy(data.begin(), data.end(), m.begin() + 8);
    // Must come last: the sum covers the whole message, with its own field still zero.
    Put16(m, 2, Checksum(m));
    return m;
}

Bytes EchoReply(std::uint16_t id, std::uint16_t seq, const Bytes& data) {
    return Icmp(0, 0, static_cast<std::uint32_t>(id) << 16 | seq, data);
}

Bytes Ip(std::uint32_t source, std::uint32_t destination, const Bytes& payload, std::uint8_t ttl,
         const Bytes& options) {
    const std::size_t header = 20 + options.size();
    Bytes p(header + payload.size(), 0);
    // Version 4, then the header length in 32-bit words: 20 bytes give 0x45, and 4 bytes of
    // options give 0x46.
    p[0] = static_cast<std::uint8_t>(0x40 | header / 4);
    Put16(p, 2, static_cast<std::uint16_t>(p.size()));
    p[8] = ttl;
    p[9] = 1;  // ICMP
    PutAddress(p, 12, source);
    PutAddress(p, 16, destination);
    std::copy(options.begin(), options.end(), p.begin() + 20);
    std::copy(payload.begin(), payload.end(), p.begin() + static_cast<long>(header));
    return p;
}

Bytes ErrorAbout(const Bytes& ipPacket, std::uint8_t type, std::uint8_t code) {
    // A 20-byte header with 64 bytes behind it is quoted as 28 bytes; the minimum keeps a shorter
    // packet from being read past its end.
    const std::size_t quoted = std::min<std::size_t>(ipPacket.size(), (ipPacket[0] & 0x0fu) * 4u + 8);
    return Icmp(type, code, 0, Bytes(ipPacket.begin(), ipPacket.begin() + static_cast<long>(quoted)));
}

Bytes OtherEcho(const Request& r, std::uint16_t id, std::uint16_t seq, std::uint32_t to) {
    Bytes p = r.packet;
    const std::size_t ihl = (p[0] & 0x0fu) * 4u;
    if (to != 0) {
        PutAddress(p, 16, to);
        // The old checksum is cleared first, since the sum runs over its field as well.
        Put16(p, 10, 0);
        Put16(p, 10, Checksum(Bytes(p.begin(), p.begin() + static_cast<long>(ihl))));
    }
    Put16(p, ihl + 4, id);
    Put16(p, ihl + 6, seq);
    // Done after the new identifier and sequence number are in, because this sum covers them and
    // all the data.
    Put16(p, ihl + 2, 0);
    Put16(p, ihl + 2, Checksum(Bytes(p.begin() + static_cast<long>(ihl), p.end())));
    return p;
}

HostileHost::HostileHost(testnet::TestNet& net, testnet::TestNet::Host& host) {
    // Otherwise the kernel would answer every request itself, next to the planned packets.
    net.Sysctl(&host, "net.ipv4.icmp_echo_ignore_all", "1");
    thread_.emplace(
        host, "HostileHost",
        [this] {
            receive_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            const int on = 1;  // the requests' kernel receive times, for LastSendDelay
            if (receive_ >= 0) ::setsockopt(receive_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
            send_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);  // implies IP_HDRINCL
            if (receive_ >= 0 && send_ >= 0) return std::string();
            // The text is taken before the sockets are closed, as close() may change errno. An
            // empty string stands for success.
            const std::string problem = ErrnoText("socket");
            CloseSockets();
            return problem;
        },
        [this](int stopFd) { Loop(receive_, send_, stopFd); });
}

HostileHost::~HostileHost() {
    // The thread goes first, because Loop still polls and sends on these descriptors.
    thread_->Stop();
    CloseSockets();
}

void HostileHost::CloseSockets() {
    for (int* fd : {&receive_, &send_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

void HostileHost::Expect(Plan plan) {
    std::lock_guard lock(mutex_);
    plans_.push_back(std::move(plan));
}

int HostileHost::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int HostileHost::Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

HostileHost::SendDelay HostileHost::LastSendDelay() const {
    // After ten seconds the wait ends and the times are returned as they stand.
    std::unique_lock lock(mutex_);
    // The answer may be read before the host's sendto() has returned.
    sendDone_.wait_for(lock, std::chrono::seconds(10), [this] { return !sending_; });
    return lastSendDelay_;
}

bool HostileHost::WaitUntilAllSent(int requests, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // handled_ guards against a request that has arrived but whose packets are not yet in
    // planned_. The totals run over the host's whole life: with 3 and 1 packets planned, 3 sent
    // and 1 refused make 4.
    return sendDone_.wait_for(
        lock, limit, [&] { return handled_ >= requests && !sending_ && sent_ + sendFailures_ == planned_; });
}

int HostileHost::SendFailures() const {
    std::lock_guard lock(mutex_);
    return sendFailures_;
}

void HostileHost::Loop(int receiveFd, int sendFd, int stopFd) {
    struct Due {
        Clock::time_point when;
        long order;              // packets due at the same time leave in plan order
        std::int64_t arrivedNs;  // its request, by the kernel's wall-clock stamp
        std::uint32_t to;
        Bytes ip;
    };
    std::vector<Due> due;  // kept sorted, the next to send last
    long planned = 0;
    Bytes buffer(65536);
    for (;;) {
        const Clock::time_point now = Clock::now();
        while (!due.empty() && due.back().when <= now) {
            const Due d = std::move(due.back());
            due.pop_back();
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = d.to;
            {
                // Before the send: once the packet is out, the test may ask.
                std::lock_guard lock(mutex_);
                lastSendDelay_.atSend = std::chrono::nanoseconds(WallNs() - d.arrivedNs);
                sending_ = true;
            }
            const bool ok = ::sendto(sendFd, d.ip.data(), d.ip.size(), 0,
                                     reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
            std::lock_guard lock(mutex_);
            lastSendDelay_.sent = std::chrono::nanoseconds(WallNs() - d.arrivedNs);
            sending_ = false;
            // The waiters cannot look before the counter below has changed, as the lock is held to
            // the end of this pass.
            sendDone_.notify_all();
            ++(ok ? sent_ : sendFailures_);
        }
        int timeout = -1;
        if (!due.empty()) {
            // Rounded up, so that 0.3 ms left means a 1 ms sleep; rounding down would give 0 and
            // spin until the packet was due.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due.back().when - Clock::now());
            timeout = static_cast<int>(std::max<long>(0, wait.count()));
        }
        pollfd fds[2] = {{receiveFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        alignas(cmsghdr) std::uint8_t control[256];
        iovec iov{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // Does not block if the packet is gone after all, which would keep the thread from seeing
        // stopFd.
        const ssize_t n = ::recvmsg(receiveFd, &msg, MSG_DONTWAIT);
        const Clock::time_point arrived = Clock::now();
        // Stands in when no kernel stamp comes with the packet.
        std::int64_t arrivedNs = WallNs();
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n >= 0 && c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_TIMESTAMPNS) continue;
            timespec t;
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            arrivedNs = static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        }
        if (n < 20) continue;
        const std::size_t ihl = (buffer[0] & 0x0fu) * 4u;
        // Only echo requests (type 8) with a complete ICMP header go on: at least 28 bytes when
        // the IP header has 20. Other ICMP traffic uses up no plan.
        if (ihl < 20 || static_cast<std::size_t>(n) < ihl + 8 || buffer[ihl] != 8) continue;
        Request r;
        std::memcpy(&r.from, &buffer[12], 4);
        std::memcpy(&r.to, &buffer[16], 4);
        r.id = static_cast<std::uint16_t>(buffer[ihl + 4] << 8 | buffer[ihl + 5]);
        r.seq = static_cast<std::uint16_t>(buffer[ihl + 6] << 8 | buffer[ihl + 7]);
        r.data.assign(buffer.begin() + static_cast<long>(ihl + 8), buffer.begin() + n);
        r.packet.assign(buffer.begin(), buffer.begin() + n);
        Plan plan;
        {
            // The plan is taken out under the lock but called after it is released, so a slow plan
            // does not hold up the test's thread.
            std::lock_guard lock(mutex_);
            ++requests_;
            if (!plans_.empty()) {
                plan = std::move(plans_.front());
                plans_.pop_front();
            }
        }
        std::size_t sends = 0;
        if (plan)
            for (Send& s : plan(r)) {
                // Times count from the arrival, so the time a plan takes to run does not add to
                // them.
                due.push_back(Due{arrived + s.at, planned++, arrivedNs, r.from, std::move(s.ip)});
                ++sends;
            }
        {
            // Both change in one step, and before any of these packets can leave, since this same
            // thread sends them on a later pass.
            std::lock_guard lock(mutex_);
            planned_ += static_cast<int>(sends);
            ++handled_;
            sendDone_.notify_all();
        }
        if (!plan) continue;
        // Latest first, so that the next to send is at the back. Packets 0 and 1 due at 0 ms and
        // packet 2 at 60 ms are ordered 2, 1, 0 and leave as 0, 1, 2.
        std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
            return a.when != b.when ? a.when > b.when : a.order > b.order;
        });
    }
}

}  // namespace hostile
