// A second reading of received ICMP packets, written from RFC 791/792 and the
// measured behaviour of Linux's ICMP sockets rather than from IcmpParse:
// which bytes are the reply to our echo, which are an error about it, and
// what status each error means. The fuzz targets hold IcmpParse to it.
//
// It reads through a bounds-checked accessor, so a reference bug shows as a
// finding of its own instead of an overread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace fuzz {

// Bytes that say when a read goes past their end.
class Packet {
public:
    explicit Packet(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t size() const { return bytes_.size(); }
    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    std::uint8_t At(std::size_t offset) const { return Has(offset, 1) ? bytes_[offset] : 0; }
    std::uint16_t Word(std::size_t offset) const {
        return static_cast<std::uint16_t>(At(offset) << 8 | At(offset + 1));
    }
    // Four bytes as they lie in memory: an address in network byte order.
    std::uint32_t Address(std::size_t offset) const {
        const std::uint8_t b[4] = {At(offset), At(offset + 1), At(offset + 2), At(offset + 3)};
        std::uint32_t v;
        std::memcpy(&v, b, sizeof v);
        return v;
    }
    Packet Slice(std::size_t offset, std::size_t count) const {
        if (!Has(offset, count)) return Packet({});
        return Packet(bytes_.subspan(offset, count));
    }
    Packet From(std::size_t offset) const {
        return offset <= bytes_.size() ? Packet(bytes_.subspan(offset)) : Packet({});
    }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

// RFC 1071: the one's complement sum of all 16-bit words (an odd byte padded
// with zero) is all ones when the checksum field is right.
inline bool ChecksumHolds(const Packet& p) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < p.size(); i += 2) sum += p.Word(i);  // At() past the end is 0
    while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
    return sum == 0xffff;
}

// Makes the checksum field (bytes 2 and 3 of an ICMP message) right.
inline void FixChecksum(std::span<std::uint8_t> icmp) {
    if (icmp.size() < 4) return;
    icmp[2] = icmp[3] = 0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < icmp.size(); i += 2)
        sum += static_cast<std::uint32_t>(icmp[i] << 8) | (i + 1 < icmp.size() ? icmp[i + 1] : 0);
    while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
    const auto value = static_cast<std::uint16_t>(~sum);
    icmp[2] = static_cast<std::uint8_t>(value >> 8);
    icmp[3] = static_cast<std::uint8_t>(value);
}

// The status each ICMP error means, from the measured table; nullopt for a
// redirect, which is no answer (the router forwarded the echo).
inline std::optional<std::uint32_t> ErrorStatus(std::uint8_t type, std::uint8_t code) {
    if (type == 5) return std::nullopt;
    if (type == 3) {
        if (code == 0 || code == 6 || code == 9 || code == 11) return 11002;
        if (code == 1 || code == 7 || code == 8 || code == 10 || (code >= 12 && code <= 15)) return 11003;
        if (code == 2) return 11004;
        if (code == 3) return 11005;
        if (code == 4) return 11009;
        if (code == 5) return 11012;
        return 11050;
    }
    if (type == 11) return code == 0 ? 11013 : code == 1 ? 11014 : 11050;
    if (type == 12) return 11015;
    if (type == 4) return 11016;
    return 11050;  // a type that no echo should get back
}

// The status of a send that failed with `err`, or of a local error.
inline std::uint32_t SendErrnoStatus(int err) {
    switch (err) {
        case ENETUNREACH: return 11002;
        case EHOSTUNREACH: return 11003;
        case EMSGSIZE: return 11009;
        case ENOBUFS:
        case ENOMEM:
        case EAGAIN: return 11006;
        case ENETDOWN:
        case ENODEV: return 11008;
        case EACCES: return 11018;  // a broadcast address
        default: return 11050;
    }
}

struct Expected {
    enum Kind { Skip, Reply, Error } kind = Skip;
    std::uint32_t status = 0;
    std::uint32_t from = 0;
    std::size_t dataOffset = 0;  // for Reply, into the packet given
    std::size_t dataSize = 0;
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
};

// Does an ICMP header quote or carry our identifier and sequence number?
inline bool OurIds(const Packet& icmp, std::uint16_t id, std::uint16_t seq) {
    return icmp.Has(0, 8) && icmp.Word(4) == id && icmp.Word(6) == seq;
}

// An IPv4 header at the start: its length, or 0 when it cannot be one.
inline std::size_t HeaderLength(const Packet& p) {
    if (!p.Has(0, 20) || (p.At(0) >> 4) != 4) return 0;
    const std::size_t ihl = (p.At(0) & 0x0fu) * 4u;
    return ihl >= 20 && p.Has(0, ihl) ? ihl : 0;
}

// A packet from a raw ICMP socket (from the IP header on).
inline Expected ExpectRaw(const Packet& p, std::uint32_t target, std::uint16_t id, std::uint16_t seq) {
    Expected e;
    const std::size_t ihl = HeaderLength(p);
    if (ihl == 0) return e;
    const std::size_t total = p.Word(2);
    if (total < ihl + 8 || total > p.size() || p.At(9) != 1) return e;
    const Packet icmp = p.Slice(ihl, total - ihl);
    if (!ChecksumHolds(icmp)) return e;
    const std::uint32_t source = p.Address(12);
    const std::uint8_t type = icmp.At(0);
    if (type == 0) {
        if (!OurIds(icmp, id, seq) || source != target) return e;
        e.kind = Expected::Reply;
        e.from = source;
        e.dataOffset = ihl + 8;
        e.dataSize = total - ihl - 8;
        e.ttl = p.At(8);
        e.tos = p.At(1);
        return e;
    }
    if (type == 8) return e;  // a request, ours seen on loopback or another's
    // RFC 792: an error carries the IP header of the datagram it is about
    // and its first 64 bits of data, here our echo request's header.
    const Packet inner = icmp.From(8);
    const std::size_t innerIhl = HeaderLength(inner);
    if (innerIhl == 0 || !inner.Has(innerIhl, 8)) return e;
    if (inner.At(9) != 1 || inner.Address(16) != target) return e;
    const Packet quoted = inner.From(innerIhl);
    if (quoted.At(0) != 8 || !OurIds(quoted, id, seq)) return e;
    const std::optional<std::uint32_t> status = ErrorStatus(type, icmp.At(1));
    if (!status) return e;
    e.kind = Expected::Error;
    e.status = *status;
    e.from = source;
    return e;
}

// A packet from a datagram ICMP socket (from the ICMP header on), sent by
// `from`. The kernel has matched the identifier already; we may not trust it.
inline Expected ExpectDatagram(const Packet& p, std::uint32_t from, std::uint32_t target, std::uint16_t id,
                               std::uint16_t seq) {
    Expected e;
    if (!p.Has(0, 8) || p.At(0) != 0 || !OurIds(p, id, seq) || from != target) return e;
    if (!ChecksumHolds(p)) return e;
    e.kind = Expected::Reply;
    e.from = from;
    e.dataOffset = 8;
    e.dataSize = p.size() - 8;
    return e;
}

// An error-queue entry: our echo as it left, where it went, and what the
// kernel said (origin 1 local with an errno, 2 ICMP with type and code).
inline Expected ExpectQueued(std::uint8_t origin, std::uint8_t type, std::uint8_t code, std::uint32_t errnum,
                             std::uint32_t offender, const Packet& original, std::uint32_t dst,
                             std::uint32_t target, std::uint16_t id, std::uint16_t seq) {
    Expected e;
    if (dst != target || !original.Has(0, 8) || original.At(0) != 8 || !OurIds(original, id, seq)) return e;
    std::optional<std::uint32_t> status;
    if (origin == 2)
        status = ErrorStatus(type, code);
    else if (origin == 1)
        status = SendErrnoStatus(static_cast<int>(errnum));
    if (!status) return e;
    e.kind = Expected::Error;
    e.status = *status;
    e.from = offender;
    return e;
}

}  // namespace fuzz
