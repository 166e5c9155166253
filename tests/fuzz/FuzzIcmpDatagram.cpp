// The reply parser on what a datagram ICMP socket hands back: the packet
// (from the ICMP header on) with its sender, the control messages of the
// same recvmsg(), and error-queue entries, all fed arbitrary bytes. It must
// take only the echo reply to our echo from our target, only errors about
// our echo, read the control buffer within its length at any alignment, and
// write the echo request it is asked to build correctly.
//
// Input: flags, target (4), identifier (2), sequence (2), sender (4),
// control length (2), control bytes, then the packet. Flags:
//   1  the packet's ICMP checksum is made right
//   2  the echo we sent is the one the packet carries, sent to its sender
//   4  the control bytes describe messages to build (so that well-formed
//      TTL, TOS and error entries are common), instead of being raw
//   bits 4-6: where in the control buffer the bytes start (alignment)
#include <netinet/in.h>
#include <sys/socket.h>

#include <linux/errqueue.h>  // after the socket headers, which declare what it uses

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/icmp/IcmpParse.h"
#include "tests/fuzz/IcmpCompare.h"
#include "tests/fuzz/IcmpOracle.h"

namespace {

struct ExpectedControl {
    std::optional<std::uint8_t> ttl;
    std::optional<std::uint8_t> tos;
    std::optional<icmpapi::parse::QueuedError> error;
};

// cmsg(3): each message is a header (length, level, type) and its data;
// the next starts at the length rounded up to the header's alignment. A
// length that is too small or runs past the buffer ends the walk; when a
// kind comes twice, the later message counts.
ExpectedControl ExpectControl(const std::uint8_t* bytes, std::size_t size) {
    ExpectedControl e;
    constexpr std::size_t kHead = sizeof(cmsghdr);
    constexpr std::size_t kAlign = alignof(cmsghdr);
    std::size_t at = 0;
    while (size - at >= kHead) {
        cmsghdr h;
        std::memcpy(&h, bytes + at, kHead);
        if (h.cmsg_len < kHead || h.cmsg_len > size - at) break;
        const std::uint8_t* payload = bytes + at + kHead;
        const std::size_t length = h.cmsg_len - kHead;
        if (h.cmsg_level == SOL_IP && h.cmsg_type == IP_TTL && length >= sizeof(int)) {
            int ttl;
            std::memcpy(&ttl, payload, sizeof ttl);
            if (ttl >= 0 && ttl <= 255) e.ttl = static_cast<std::uint8_t>(ttl);
        } else if (h.cmsg_level == SOL_IP && h.cmsg_type == IP_TOS && length >= 1) {
            e.tos = payload[0];
        } else if (h.cmsg_level == SOL_IP && h.cmsg_type == IP_RECVERR &&
                   length >= sizeof(sock_extended_err)) {
            sock_extended_err ee;
            std::memcpy(&ee, payload, sizeof ee);
            icmpapi::parse::QueuedError q;
            q.origin = ee.ee_origin;
            q.type = ee.ee_type;
            q.code = ee.ee_code;
            q.errnum = ee.ee_errno;
            if (length >= sizeof ee + sizeof(sockaddr_in)) {
                sockaddr_in who;
                std::memcpy(&who, payload + sizeof ee, sizeof who);
                if (who.sin_family == AF_INET) q.offender = who.sin_addr.s_addr;
            }
            e.error = q;
        }
        const std::size_t step = (h.cmsg_len + kAlign - 1) / kAlign * kAlign;
        if (step > size - at) break;
        at += step;
    }
    return e;
}

// Builds well-formed control messages from a description: one selector
// byte per message and its values after it.
std::vector<std::uint8_t> BuildControl(const std::uint8_t* d, std::size_t n) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    const auto next = [&]() -> std::uint8_t { return i < n ? d[i++] : 0; };
    const auto append = [&](int level, int type, const void* payload, std::size_t length) {
        cmsghdr h{};
        h.cmsg_len = CMSG_LEN(length);
        h.cmsg_level = level;
        h.cmsg_type = type;
        const std::size_t start = out.size();
        out.resize(start + CMSG_SPACE(length), 0);
        std::memcpy(out.data() + start, &h, sizeof h);
        std::memcpy(out.data() + start + CMSG_LEN(0), payload, length);
    };
    while (i < n && out.size() < 1024) {
        switch (next() % 4) {
            case 0: {
                const int ttl = next() | next() << 8;  // sometimes out of 0..255
                append(SOL_IP, IP_TTL, &ttl, sizeof ttl);
                break;
            }
            case 1: {
                const std::uint8_t tos = next();
                append(SOL_IP, IP_TOS, &tos, 1);
                break;
            }
            case 2: {
                struct {
                    sock_extended_err ee;
                    sockaddr_in offender;
                } e{};
                e.ee.ee_origin = next() % 4;
                e.ee.ee_type = next();
                e.ee.ee_code = next();
                e.ee.ee_errno = next();
                e.offender.sin_family = next() & 1 ? AF_INET : AF_UNSPEC;
                for (int k = 0; k < 4; ++k) reinterpret_cast<std::uint8_t*>(&e.offender.sin_addr)[k] = next();
                const bool withOffender = next() & 1;
                append(SOL_IP, IP_RECVERR, &e, withOffender ? sizeof e : sizeof e.ee);
                break;
            }
            default: {
                std::uint8_t junk[24] = {};
                const std::size_t length = next() % sizeof junk;
                for (std::size_t k = 0; k < length; ++k) junk[k] = next();
                append(next() % 2 ? SOL_IP : SOL_SOCKET, next() % 16, junk, length);
                break;
            }
        }
    }
    return out;
}

void CheckBuiltRequest(const std::uint8_t* data, std::size_t size, std::uint16_t id, std::uint16_t seq) {
    // BuildEchoRequest into exactly the room it needs, and one byte less.
    const std::size_t need = 8 + size;
    const auto out = std::make_unique<std::uint8_t[]>(need);
    const icmpapi::parse::Bytes payload(data, size);
    if (icmpapi::parse::BuildEchoRequest(std::span<std::uint8_t>(out.get(), need - 1), id, seq, payload) != 0)
        fuzz::Finding("BuildEchoRequest wrote into a buffer too small for the request");
    if (icmpapi::parse::BuildEchoRequest(std::span<std::uint8_t>(out.get(), need), id, seq, payload) != need)
        fuzz::Finding("BuildEchoRequest did not write the whole request");
    const fuzz::Packet p(std::span<const std::uint8_t>(out.get(), need));
    if (p.At(0) != 8 || p.At(1) != 0 || p.Word(4) != id || p.Word(6) != seq || !fuzz::ChecksumHolds(p) ||
        (size != 0 && std::memcmp(out.get() + 8, data, size) != 0))
        fuzz::Finding("BuildEchoRequest built a wrong request");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 15;
    if (size < kHeader) return 0;
    const std::uint8_t flags = data[0];
    std::uint32_t target, from;
    std::memcpy(&target, data + 1, 4);
    std::uint16_t id = static_cast<std::uint16_t>(data[5] << 8 | data[6]);
    std::uint16_t seq = static_cast<std::uint16_t>(data[7] << 8 | data[8]);
    std::memcpy(&from, data + 9, 4);
    const std::size_t controlLength =
        std::min<std::size_t>(static_cast<std::size_t>(data[13] << 8 | data[14]), size - kHeader);
    const std::uint8_t* controlIn = data + kHeader;
    std::vector<std::uint8_t> bytes(controlIn + controlLength, data + size);

    if ((flags & 2) && bytes.size() >= 8) {
        id = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
        seq = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
        target = from;
    }
    if (flags & 1) fuzz::FixChecksum(bytes);

    // The control bytes at the chosen misalignment, exactly as long as given.
    const std::vector<std::uint8_t> controlBytes =
        (flags & 4) ? BuildControl(controlIn, controlLength)
                    : std::vector<std::uint8_t>(controlIn, controlIn + controlLength);
    const std::size_t shift = (flags >> 4) & 7;
    const std::size_t cn = controlBytes.size();
    const auto controlBuffer = std::make_unique<std::uint8_t[]>(shift + cn + 1);
    if (cn != 0) std::memcpy(controlBuffer.get() + shift, controlBytes.data(), cn);
    const std::uint8_t* control = controlBuffer.get() + shift;
    const auto gotControl = icmpapi::parse::ReadControl(icmpapi::parse::Bytes(control, cn));
    const ExpectedControl wantControl = ExpectControl(control, cn);
    if (gotControl.ttl != wantControl.ttl || gotControl.tos != wantControl.tos ||
        gotControl.error.has_value() != wantControl.error.has_value())
        fuzz::Finding("ReadControl of \"" + fuzz::Escaped(control, cn) + "\" read other messages");
    if (gotControl.error) {
        const auto& g = *gotControl.error;
        const auto& w = *wantControl.error;
        if (g.origin != w.origin || g.type != w.type || g.code != w.code || g.errnum != w.errnum ||
            g.offender != w.offender)
            fuzz::Finding("ReadControl of \"" + fuzz::Escaped(control, cn) + "\" misread the error");
    }

    const std::size_t n = bytes.size();
    const auto received = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
    if (n != 0) std::memcpy(received.get(), bytes.data(), n);
    const icmpapi::parse::Bytes packet(received.get(), n);
    const icmpapi::parse::Echo echo{target, id, seq};

    fuzz::Expected want = fuzz::ExpectDatagram(fuzz::Packet(packet), from, target, id, seq);
    want.ttl = wantControl.ttl.value_or(0);
    want.tos = wantControl.tos.value_or(0);
    const auto got = icmpapi::parse::ReadDatagramPacket(packet, from, gotControl, echo);
    fuzz::Compare("datagram", got, want, received.get(), n, true);

    // The same bytes as the original of an error-queue entry sent to `from`.
    if (gotControl.error) {
        const auto& q = *gotControl.error;
        const fuzz::Expected wantError = fuzz::ExpectQueued(q.origin, q.type, q.code, q.errnum, q.offender,
                                                            fuzz::Packet(packet), from, target, id, seq);
        const auto gotError = icmpapi::parse::ReadQueuedError(q, packet, from, echo);
        fuzz::Compare("error-queue", gotError, wantError, received.get(), n, false);
    }

    CheckBuiltRequest(received.get(), std::min<std::size_t>(n, 65535), id, seq);
    return 0;
}
