// The ICMP library's sockets: which kind is opened, the options every socket
// needs and those of each send, and the queues emptied before a send.
#include "platform/icmp/IcmpSocket.h"

// The C library's headers first: the kernel's headers then leave out what
// glibc already defines (linux/icmp.h), and find struct timespec declared
// (linux/errqueue.h uses it without declaring it).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/icmp/IcmpClock.h"
#include "platform/icmp/IcmpParse.h"
#include "platform/icmp/IcmpRandom.h"
#include "platform/icmp/RawPrivilege.h"

namespace icmpapi {
namespace {

// Packets thrown away before one send at most, so that a host that fills
// the queue as fast as we empty it cannot hold the send back for ever.
constexpr int kDrainLimit = 4096;

bool SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// A raw socket gets a copy of every ICMP packet of the host. Left in its
// queue while no echo of ours waits, other programs' replies would fill the
// receive buffer, and our next reply would be dropped on arrival. So the
// kernel keeps only what carries an identifier of this handle (its high
// byte, kRawIdentifierFixed, is the handle's; the low byte changes with each
// echo): an echo reply with one, or an error whose quoted echo has one.
// Everything else is still checked in full by IcmpParse; this only keeps the
// queue clear. The filter is attached once: attaching one costs more than
// an echo on loopback.
bool AttachIdentifierFilter(int fd, std::uint16_t id) {
    const std::uint32_t ours = id & kRawIdentifierFixed;
    // Classic BPF over the packet from its IP header; X holds offsets. A
    // load past the end of the packet ends the program with "drop".
    sock_filter code[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                    // X = IP header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                     // A = ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),              // echo reply?
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                     //   A = its identifier
        BPF_JUMP(BPF_JMP | BPF_JA, 6, 0, 0),                       //   to the comparison
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 8),                     // an error: the quoted IP header
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0f),                 //   its length in words,
        BPF_STMT(BPF_ALU | BPF_LSH | BPF_K, 2),                    //   in bytes,
        BPF_STMT(BPF_ALU | BPF_ADD | BPF_X, 0),                    //   plus the outer header
        BPF_STMT(BPF_MISC | BPF_TAX, 0),                           //   into X
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 8 + 4),                 //   A = the quoted identifier
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kRawIdentifierFixed),  // its fixed bits
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ours, 0, 1),           // ours?
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),                    //   keep all of it
        BPF_STMT(BPF_RET | BPF_K, 0),                              //   drop
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace

UniqueFd OpenSocket(bool& raw, int& err) {
    // A datagram ICMP socket first: it needs no privilege, only a group in
    // net.ipv4.ping_group_range, and the kernel then hands it only the
    // replies with its own identifier.
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (fd) {
        raw = false;
        return fd;
    }
    switch (errno) {
        case EACCES:           // no group of ours in ping_group_range (Debian's
                               // "1 0" shuts out everyone, root included)
        case EAFNOSUPPORT:     // a kernel without datagram ICMP sockets
        case EPROTONOSUPPORT:  // likewise, on older kernels
            break;
        default:  // EMFILE, ENFILE, ENOBUFS, ENOMEM: a raw socket would fail alike
            err = errno;
            return fd;
    }
    // The raw socket opened with the program's file capability at start-up.
    if ((fd = TakeReservedRawSocket())) {
        raw = true;
        return fd;
    }
    // A raw socket needs CAP_NET_RAW; without it socket() fails with EPERM,
    // which is what we then report.
    fd.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd) {
        err = errno;
        return fd;
    }
    raw = true;
    return fd;
}

bool ConfigureSocket(int fd, bool raw, std::uint16_t& id) {
    // ICMP errors reach a datagram socket only through the error queue.
    if (!SetIntOption(fd, SOL_IP, IP_RECVERR, 1)) return false;
    if (!SetIntOption(fd, SOL_IP, IP_RECVTTL, 1)) return false;
    if (!SetIntOption(fd, SOL_IP, IP_RECVTOS, 1)) return false;
    // Round trips from the kernel's receive times, not from when we read.
    if (!AskForReceiveTimes(fd)) return false;
    if (raw) {
        // A raw socket sees every ICMP packet of the host; let through only
        // the types that can answer an echo. The filter names types to drop.
        icmp_filter filter{};
        filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH) |
                        (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
        if (::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) return false;
        return AttachIdentifierFilter(fd, id);
    }
    // A datagram socket's identifier is its local port, which the kernel
    // writes into every echo: bind to have it chosen now and read it back.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return false;
    id = ntohs(local.sin_port);
    return true;
}

bool SetSendOptions(Session& s, int ttl, int tos, int mtuDiscovery) {
    const int fd = s.fd.get();
    if (ttl != s.ttl) {
        if (!SetIntOption(fd, SOL_IP, IP_TTL, ttl)) return false;
        s.ttl = ttl;
    }
    if (tos != s.tos) {
        if (!SetIntOption(fd, SOL_IP, IP_TOS, tos)) return false;
        s.tos = tos;
    }
    if (mtuDiscovery != s.mtuDiscovery) {
        if (!SetIntOption(fd, SOL_IP, IP_MTU_DISCOVER, mtuDiscovery)) return false;
        s.mtuDiscovery = mtuDiscovery;
    }
    return true;
}

// Empties the receive queue and the error queue before an echo is sent.
// Whatever waits there arrived before the echo left, so it cannot be its
// answer, however well it matches: a host that has seen one echo can
// guess the next one's identifier and sequence number and answer ahead.
// Draining the error queue also clears the socket's pending error, which
// would fail the send. One poll() says whether anything is there at all
// (it reports both queues and the pending error), so clean queues cost
// one call. What arrives in the microseconds between this and the send
// can still answer, if it matches in every other way.
ReceiveStatus ReceiveOne(int fd, bool errorQueue, std::span<std::uint8_t> buffer,
                         std::span<std::uint8_t> control, Received& out) {
    sockaddr_in peer{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN ? ReceiveStatus::Empty : ReceiveStatus::Failed;
    out.size = static_cast<std::size_t>(n);
    out.controlSize = msg.msg_controllen;
    out.peer = msg.msg_namelen >= sizeof peer && peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
    out.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    return ReceiveStatus::Got;
}

int ReceiveMany(int fd, std::span<const std::span<std::uint8_t>> buffers,
                std::span<const std::span<std::uint8_t>> controls, std::span<Received> out) {
    constexpr std::size_t kMost = 64;
    const std::size_t count = std::min({out.size(), buffers.size(), controls.size(), kMost});
    sockaddr_in peers[kMost];
    iovec iovs[kMost];
    mmsghdr msgs[kMost];
    for (std::size_t i = 0; i < count; ++i) {
        peers[i] = sockaddr_in{};
        iovs[i] = iovec{buffers[i].data(), buffers[i].size()};
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &peers[i];
        msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = controls[i].data();
        msgs[i].msg_hdr.msg_controllen = controls[i].size();
    }
    int n;
    do {
        n = ::recvmmsg(fd, msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN ? 0 : -1;
    for (int i = 0; i < n; ++i) {
        const msghdr& m = msgs[i].msg_hdr;
        out[i].size = msgs[i].msg_len;
        out[i].controlSize = m.msg_controllen;
        out[i].peer =
            m.msg_namelen >= sizeof peers[i] && peers[i].sin_family == AF_INET ? peers[i].sin_addr.s_addr : 0;
        out[i].truncated = (m.msg_flags & MSG_TRUNC) != 0;
    }
    return n;
}

void DrainQueues(Session& s) {
    const int fd = s.fd.get();
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || !(p.revents & (POLLIN | POLLERR))) return;
    // Read unread: nothing of it is looked at, so a few bytes will do.
    std::uint8_t discard[64];
    bool fromErrors = (p.revents & POLLERR) != 0;
    for (int budget = kDrainLimit; budget > 0; --budget) {
        const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT | (fromErrors ? MSG_ERRQUEUE : 0));
        if (n >= 0 || errno == EINTR) continue;
        if (fromErrors) {
            fromErrors = false;  // error queue empty: on to the receive queue
            continue;
        }
        if (errno == EAGAIN) return;  // both empty
        // A plain receive failed on the pending error of an ICMP error that
        // came meanwhile: it waits in the error queue.
        fromErrors = true;
    }
}

// Empties the error queue of entries left over from earlier echoes: ICMP
// errors that came after their echo had been answered or given up. Says
// whether any of them came from the network. Each such error also sets the
// socket's pending error, which the kernel hands to the next send on a
// datagram socket as its failure; reading the queue empty clears it.
bool DrainOldErrors(Session& s) {
    bool fromNetwork = false;
    for (int budget = kPacketsPerPoll; budget > 0; --budget) {
        alignas(cmsghdr) std::uint8_t control[512];
        iovec iov{s.receiveBuffer.data(), s.receiveBuffer.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(s.fd.get(), &msg, MSG_DONTWAIT | MSG_ERRQUEUE);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: empty
        }
        const parse::Control c = parse::ReadControl(parse::Bytes(control, msg.msg_controllen));
        if (c.error && c.error->origin != SO_EE_ORIGIN_LOCAL) fromNetwork = true;
    }
    return fromNetwork;
}

}  // namespace icmpapi
