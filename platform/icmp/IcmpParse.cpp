// Every read below is preceded by a length check against the span it reads
// from; multi-byte fields are assembled byte by byte or copied with memcpy,
// so neither alignment nor the host's byte order matters.
#include "platform/icmp/IcmpParse.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <linux/errqueue.h>  // after <time.h>: it uses struct timespec without declaring it

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/icmp/IcmpApi.h"

namespace icmpapi::parse {
namespace {

// ICMP message types (RFC 792).
constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestUnreachable = 3;
constexpr std::uint8_t kSourceQuench = 4;
constexpr std::uint8_t kRedirect = 5;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::uint8_t kParameterProblem = 12;

constexpr std::size_t kIpMinHeader = 20;
constexpr std::uint8_t kProtoIcmp = 1;

std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// An address as it lies in a packet: the result is in network byte order.
std::uint32_t LoadAddress(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void Store16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Does this ICMP header (at least 8 bytes) carry our identifier and sequence?
// RFC 792: the identifier and sequence number are echoed unchanged, and an
// error quotes the first 8 bytes of the datagram it is about.
bool CarriesOurEcho(Bytes icmp, const Echo& echo) {
    return icmp.size() >= kEchoHeaderSize && Load16(&icmp[4]) == echo.id && Load16(&icmp[6]) == echo.seq;
}

// An IPv4 header at the start of `packet`: its length in bytes, or 0 when
// the bytes cannot be one (too short, another version, IHL below 5).
std::size_t IpHeaderLength(Bytes packet) {
    if (packet.size() < kIpMinHeader) return 0;
    if ((packet[0] >> 4) != 4) return 0;
    const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    if (ihl < kIpMinHeader || ihl > packet.size()) return 0;
    return ihl;
}

}  // namespace

std::uint16_t InternetChecksum(Bytes bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += Load16(&bytes[i]);
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;  // pad the odd byte
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::size_t BuildEchoRequest(std::span<std::uint8_t> out, std::uint16_t id, std::uint16_t seq, Bytes data) {
    const std::size_t size = kEchoHeaderSize + data.size();
    if (out.size() < size) return 0;
    out[0] = kEchoRequest;
    out[1] = 0;
    Store16(&out[2], 0);
    Store16(&out[4], id);
    Store16(&out[6], seq);
    if (!data.empty()) std::memcpy(&out[kEchoHeaderSize], data.data(), data.size());
    Store16(&out[2], InternetChecksum(out.first(size)));
    return size;
}

Control ReadControl(Bytes control) {
    Control result;
    constexpr std::size_t kHeader = CMSG_LEN(0);
    std::size_t off = 0;
    while (control.size() - off >= sizeof(cmsghdr)) {
        cmsghdr header;
        std::memcpy(&header, &control[off], sizeof header);
        if (header.cmsg_len < kHeader || header.cmsg_len > control.size() - off) break;
        const Bytes payload = control.subspan(off + kHeader, header.cmsg_len - kHeader);
        if (header.cmsg_level == SOL_SOCKET) {
            if (const std::optional<std::int64_t> stamp = ReadReceiveStamp(header.cmsg_type, payload))
                result.receivedNs = stamp;
        } else if (header.cmsg_level == SOL_IP) {
            if (header.cmsg_type == IP_TTL && payload.size() >= sizeof(int)) {
                int ttl;  // IP_RECVTTL delivers an int
                std::memcpy(&ttl, payload.data(), sizeof ttl);
                if (ttl >= 0 && ttl <= 255) result.ttl = static_cast<std::uint8_t>(ttl);
            } else if (header.cmsg_type == IP_TOS && !payload.empty()) {
                result.tos = payload[0];  // IP_RECVTOS delivers one byte, not an int
            } else if (header.cmsg_type == IP_RECVERR && payload.size() >= sizeof(sock_extended_err)) {
                sock_extended_err ee;
                std::memcpy(&ee, payload.data(), sizeof ee);
                QueuedError error;
                error.origin = ee.ee_origin;
                error.type = ee.ee_type;
                error.code = ee.ee_code;
                error.errnum = ee.ee_errno;
                // SO_EE_OFFENDER: the sender's address follows the record,
                // when there is room for it and the kernel filled it in.
                if (payload.size() >= sizeof ee + sizeof(sockaddr_in)) {
                    sockaddr_in offender;
                    std::memcpy(&offender, payload.data() + sizeof ee, sizeof offender);
                    if (offender.sin_family == AF_INET) error.offender = offender.sin_addr.s_addr;
                }
                result.error = error;
            }
        }
        const std::size_t step = CMSG_ALIGN(header.cmsg_len);
        if (step > control.size() - off) break;
        off += step;
    }
    return result;
}

std::optional<std::int64_t> ReadReceiveStamp(int type, Bytes payload) {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    if (type == SO_TIMESTAMPNS_OLD && payload.size() >= sizeof(timespec)) {
        timespec t;
        std::memcpy(&t, payload.data(), sizeof t);
        seconds = static_cast<std::int64_t>(t.tv_sec);
        nanoseconds = static_cast<std::int64_t>(t.tv_nsec);
    } else if (type == SO_TIMESTAMPNS_NEW && payload.size() >= 2 * sizeof(std::int64_t)) {
        std::memcpy(&seconds, payload.data(), sizeof seconds);  // struct __kernel_timespec
        std::memcpy(&nanoseconds, payload.data() + sizeof seconds, sizeof nanoseconds);
    } else {
        return std::nullopt;
    }
    // Beyond this the nanoseconds would not fit in 64 bits (the year 2262).
    constexpr std::int64_t kMaxSeconds = INT64_MAX / 1'000'000'000 - 1;
    if (seconds < 0 || seconds > kMaxSeconds || nanoseconds < 0 || nanoseconds >= 1'000'000'000)
        return std::nullopt;
    return seconds * 1'000'000'000 + nanoseconds;
}

Answer ReadDatagramPacket(Bytes packet, std::uint32_t from, const Control& control, const Echo& echo) {
    Answer answer;
    // The kernel delivers only echo replies with our identifier to a
    // datagram socket, from anyone: the source and sequence are ours to check.
    if (packet.size() < kEchoHeaderSize || packet[0] != kEchoReply) return answer;
    if (!CarriesOurEcho(packet, echo) || from != echo.target) return answer;
    if (InternetChecksum(packet) != 0) return answer;
    answer.verdict = Verdict::Reply;
    answer.from = from;
    answer.data = packet.subspan(kEchoHeaderSize);
    answer.ttl = control.ttl.value_or(0);
    answer.tos = control.tos.value_or(0);
    return answer;
}

Answer ReadRawPacket(Bytes packet, const Echo& echo) {
    Answer answer;
    const std::size_t ihl = IpHeaderLength(packet);
    if (ihl == 0) return answer;
    // The total length must cover the header and an ICMP header and lie
    // within what was received; bytes after it are not part of the packet.
    const std::size_t total = Load16(&packet[2]);
    if (total < ihl + kEchoHeaderSize || total > packet.size()) return answer;
    if (packet[9] != kProtoIcmp) return answer;
    const std::uint32_t source = LoadAddress(&packet[12]);
    const Bytes icmp = packet.subspan(ihl, total - ihl);
    // A raw socket also sees packets that failed the checksum.
    if (InternetChecksum(icmp) != 0) return answer;

    const std::uint8_t type = icmp[0];
    if (type == kEchoReply) {
        if (!CarriesOurEcho(icmp, echo) || source != echo.target) return answer;
        answer.verdict = Verdict::Reply;
        answer.from = source;
        answer.data = icmp.subspan(kEchoHeaderSize);
        answer.ttl = packet[8];
        answer.tos = packet[1];
        return answer;
    }
    if (type == kEchoRequest) return answer;  // ours on loopback, or someone else's

    // Anything else counts only as an error quoting our echo: after its own
    // 8-byte header, the IP header of our request (its own IHL) and at least
    // the 8 bytes of our ICMP header.
    const Bytes inner = icmp.subspan(kEchoHeaderSize);
    const std::size_t innerIhl = IpHeaderLength(inner);
    if (innerIhl == 0 || inner.size() < innerIhl + kEchoHeaderSize) return answer;
    if (inner[9] != kProtoIcmp || LoadAddress(&inner[16]) != echo.target) return answer;
    const Bytes quoted = inner.subspan(innerIhl);
    if (quoted[0] != kEchoRequest || !CarriesOurEcho(quoted, echo)) return answer;
    const std::optional<DWORD> status = StatusForIcmpError(type, icmp[1]);
    if (!status) return answer;
    answer.verdict = Verdict::Error;
    answer.status = *status;
    answer.from = source;
    return answer;
}

Answer ReadQueuedError(const QueuedError& error, Bytes original, std::uint32_t originalDst,
                       const Echo& echo) {
    Answer answer;
    if (originalDst != echo.target || original.empty() || original[0] != kEchoRequest ||
        !CarriesOurEcho(original, echo))
        return answer;
    std::optional<DWORD> status;
    if (error.origin == SO_EE_ORIGIN_ICMP) {
        // The errno the kernel picked is shared by several codes; the ICMP
        // type and code say what happened.
        status = StatusForIcmpError(error.type, error.code);
    } else if (error.origin == SO_EE_ORIGIN_LOCAL) {
        status = StatusForSendErrno(static_cast<int>(error.errnum));
    }
    if (!status) return answer;
    answer.verdict = Verdict::Error;
    answer.status = *status;
    answer.from = error.offender;
    return answer;
}

std::optional<DWORD> StatusForIcmpError(std::uint8_t type, std::uint8_t code) {
    switch (type) {
        case kDestUnreachable:
            switch (code) {
                case 0:   // network unreachable
                case 6:   // destination network unknown
                case 9:   // network administratively prohibited
                case 11:  // network unreachable for this type of service
                    return IP_DEST_NET_UNREACHABLE;
                case 1:   // host unreachable
                case 7:   // destination host unknown
                case 8:   // source host isolated
                case 10:  // host administratively prohibited
                case 12:  // host unreachable for this type of service
                case 13:  // communication administratively prohibited (RFC 1812)
                case 14:  // host precedence violation
                case 15:  // precedence cut-off in effect
                    return IP_DEST_HOST_UNREACHABLE;
                case 2: return IP_DEST_PROT_UNREACHABLE;
                case 3: return IP_DEST_PORT_UNREACHABLE;
                case 4:  // fragmentation needed and DF set
                    return IP_PACKET_TOO_BIG;
                case 5:  // source route failed
                    return IP_BAD_ROUTE;
                default: return IP_GENERAL_FAILURE;
            }
        case kTimeExceeded:
            if (code == 0) return IP_TTL_EXPIRED_TRANSIT;
            if (code == 1) return IP_TTL_EXPIRED_REASSEM;
            return IP_GENERAL_FAILURE;
        case kParameterProblem: return IP_PARAM_PROBLEM;
        case kSourceQuench: return IP_SOURCE_QUENCH;
        case kRedirect: return std::nullopt;
        default: return IP_GENERAL_FAILURE;
    }
}

DWORD StatusForSendErrno(int err) {
    switch (err) {
        case ENETUNREACH: return IP_DEST_NET_UNREACHABLE;
        case EHOSTUNREACH: return IP_DEST_HOST_UNREACHABLE;
        case EMSGSIZE: return IP_PACKET_TOO_BIG;
        case ENOBUFS:
        case ENOMEM:
        case EAGAIN:  // the send queue is full; we never block in sendto()
            return IP_NO_RESOURCES;
        case ENETDOWN:
        case ENODEV: return IP_HW_ERROR;
        case EACCES:  // a broadcast address without SO_BROADCAST
            return IP_BAD_DESTINATION;
        default: return IP_GENERAL_FAILURE;
    }
}

DWORD StoreReply(std::span<std::uint8_t> reply, const Answer& answer, DWORD roundTripMs) {
    if (reply.size() < kReplyRecordSize) return IP_BUF_TOO_SMALL;
    const std::size_t room = reply.size() - kReplyRecordSize;
    if (answer.data.size() > room || answer.data.size() > 0xffff) {
        StoreFailure(reply, IP_BUF_TOO_SMALL, answer.from, roundTripMs);
        return IP_BUF_TOO_SMALL;
    }
    TIcmpEchoReply record{};
    record.Address = answer.from;
    record.Status = IP_SUCCESS;
    record.RoundTripTime = roundTripMs;
    record.DataSize = static_cast<WORD>(answer.data.size());
    // Data cannot hold a pointer here; it holds where the data starts,
    // counted from the start of the reply buffer.
    record.Data = kReplyRecordSize;
    record.Options.Ttl = answer.ttl;
    record.Options.Tos = answer.tos;
    std::memcpy(reply.data(), &record, sizeof record);
    if (!answer.data.empty())
        std::memcpy(reply.data() + kReplyRecordSize, answer.data.data(), answer.data.size());
    return IP_SUCCESS;
}

void StoreFailure(std::span<std::uint8_t> reply, DWORD status, std::uint32_t from, DWORD roundTripMs) {
    if (reply.size() < kReplyRecordSize) return;
    TIcmpEchoReply record{};
    record.Address = from;
    record.Status = status;
    record.RoundTripTime = roundTripMs;
    std::memcpy(reply.data(), &record, sizeof record);
}

}  // namespace icmpapi::parse
