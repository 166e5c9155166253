// The reply parser on what a raw ICMP socket hands back (from the IP header
// on), fed arbitrary bytes: it must take exactly the echo reply to our echo
// and the errors that quote our echo, each with its status, and skip the
// rest, never reading a byte past what was received.
//
// Input: flags, target (4), identifier (2), sequence (2), reply room (2),
// then the packet. Random bytes rarely hold a right checksum or our
// identifiers, so the flags can make the input consistent first:
//   1  the IP total length says the packet's own size
//   2  the echo we sent is the one the packet is about (its source and
//      identifiers for a reply, the quoted ones for an error)
//   4  the ICMP checksum is made right
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/icmp/IcmpParse.h"
#include "tests/fuzz/IcmpCompare.h"
#include "tests/fuzz/IcmpOracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 11;
    if (size < kHeader) return 0;
    const std::uint8_t flags = data[0];
    std::uint32_t target;
    std::memcpy(&target, data + 1, 4);
    std::uint16_t id = static_cast<std::uint16_t>(data[5] << 8 | data[6]);
    std::uint16_t seq = static_cast<std::uint16_t>(data[7] << 8 | data[8]);
    const std::size_t room = static_cast<std::size_t>(data[9] << 8 | data[10]);
    std::vector<std::uint8_t> bytes(data + kHeader, data + size);

    const std::size_t ihl = bytes.empty() ? 0 : (bytes[0] & 0x0fu) * 4u;
    if ((flags & 1) && bytes.size() >= 4 && bytes.size() <= 0xffff) {
        bytes[2] = static_cast<std::uint8_t>(bytes.size() >> 8);
        bytes[3] = static_cast<std::uint8_t>(bytes.size());
    }
    if ((flags & 2) && ihl >= 20 && bytes.size() >= ihl + 8) {
        const fuzz::Packet p(bytes);
        if (bytes[ihl] == 0) {
            target = p.Address(12);
            id = p.Word(ihl + 4);
            seq = p.Word(ihl + 6);
        } else {
            const std::size_t innerIhl = (p.At(ihl + 8) & 0x0fu) * 4u;
            const std::size_t quoted = ihl + 8 + innerIhl;
            if (p.Has(ihl + 8, 20) && p.Has(quoted, 8)) {
                target = p.Address(ihl + 8 + 16);
                id = p.Word(quoted + 4);
                seq = p.Word(quoted + 6);
            }
        }
    }
    if ((flags & 4) && ihl >= 20 && bytes.size() >= 4) {
        const std::size_t total = static_cast<std::size_t>(bytes[2] << 8 | bytes[3]);
        if (total > ihl && total <= bytes.size())
            fuzz::FixChecksum(std::span<std::uint8_t>(bytes.data() + ihl, total - ihl));
    }

    // Exactly as many bytes as were "received", on the heap, so that any
    // read past them is caught.
    const std::size_t n = bytes.size();
    const auto received = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
    if (n != 0) std::memcpy(received.get(), bytes.data(), n);
    const icmpapi::parse::Bytes packet(received.get(), n);

    const icmpapi::parse::Echo echo{target, id, seq};
    const icmpapi::parse::Answer got = icmpapi::parse::ReadRawPacket(packet, echo);
    const fuzz::Expected want = fuzz::ExpectRaw(fuzz::Packet(packet), target, id, seq);
    fuzz::Compare("raw", got, want, received.get(), n, true);
    if (want.kind == fuzz::Expected::Reply) fuzz::CheckStoredReply(got, room, 7);
    return 0;
}
