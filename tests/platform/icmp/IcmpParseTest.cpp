// Crafted packets against the reply parser. Echo messages are built with the
// parser's own BuildEchoRequest and checksum; only the IP header and the
// ICMP error wrapper, which the library never builds, are assembled here.
// Every packet is handed over in a vector of exactly its length, so an
// overread shows under the address sanitizer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <linux/errqueue.h>  // after <time.h>: it uses struct timespec without declaring it

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/icmp/IcmpApi.h"
#include "platform/icmp/IcmpParse.h"

namespace icmpapi::parse {
namespace {

using Packet = std::vector<std::uint8_t>;

// The bytes are copied in memory order, so the result is the same on hosts of either byte order:
// Addr(198, 51, 100, 7) has 198 in its first byte in memory. IpPacket can therefore copy the value
// straight into a header.
std::uint32_t Addr(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;  // network byte order, as the library holds addresses
}

// Keep these constants above whatever is built from them. Objects at namespace scope are
// initialised from top to bottom, and kRawReply further down is assembled during that phase from
// kTarget, kUs and kData.
const std::uint32_t kTarget = Addr(198, 51, 100, 7);
const std::uint32_t kRouter = Addr(192, 0, 2, 1);
const std::uint32_t kUs = Addr(192, 0, 2, 50);
constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 0xbeef;
const Echo kEcho{kTarget, kId, kSeq};
// 56 bytes: the 18 characters of the text without their terminating zero, then 38 spaces. With the
// 8-byte echo header a message is 64 bytes long, and 84 with a plain IP header.
const Packet kData = [] {
    Packet d(56, ' ');
    std::memcpy(d.data(), "Data for Ping Test", 18);
    return d;
}();

// `at` is where the ICMP message starts inside the packet, and the sum runs from there to the end
// of the vector. The field has to be zeroed first because it lies within the summed range; an old
// value left in it would spoil the result. At least four bytes must follow `at`.
void FixIcmpChecksum(Packet& icmp, std::size_t at = 0) {
    icmp[at + 2] = icmp[at + 3] = 0;
    const std::uint16_t sum = InternetChecksum(Bytes(icmp).subspan(at));
    icmp[at + 2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[at + 3] = static_cast<std::uint8_t>(sum);
}

// An echo message built by the library: a request, or with another type
// (0 for a reply) the same message retyped with its checksum redone.
Packet EchoMessage(std::uint8_t type, std::uint16_t id, std::uint16_t seq, const Packet& data) {
    Packet p(kEchoHeaderSize + data.size());
    EXPECT_EQ(BuildEchoRequest(p, id, seq, data), p.size());
    // Going from type 8 to type 0 changes the first 16-bit word from 0x0800 to 0x0000, so the
    // checksum made for the request no longer fits and the message would be skipped as damaged.
    if (type != 8) {
        p[0] = type;
        FixIcmpChecksum(p);
    }
    return p;
}

Packet OurReply() { return EchoMessage(0, kId, kSeq, kData); }
Packet OurRequest() { return EchoMessage(8, kId, kSeq, kData); }

// The defaults describe a reply travelling from the target to us, so a test names only what it
// changes. Designated initialisers must keep the order of declaration: a new field goes where the
// existing uses still compile.
struct IpFields {
    std::uint8_t protocol = 1;
    std::uint32_t source = kTarget;
    std::uint32_t destination = kUs;
    std::uint8_t ttl = 57;
    std::uint8_t tos = 0x28;
    std::size_t optionWords = 0;  // IP options, in 4-byte words
};

// Assembles an IPv4 header and puts the payload behind it. With three option words the header is
// 20 + 12 = 32 bytes and its first byte 0x48. The header checksum in bytes 10 and 11 stays zero,
// and the tests expect the parser to accept the packet like that.
Packet IpPacket(const IpFields& f, const Packet& payload) {
    const std::size_t ihl = 20 + 4 * f.optionWords;
    Packet p(ihl, 0);
    p[0] = static_cast<std::uint8_t>(0x40 | (ihl / 4));
    p[1] = f.tos;
    const std::size_t total = ihl + payload.size();
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total);
    p[8] = f.ttl;
    p[9] = f.protocol;
    std::memcpy(&p[12], &f.source, 4);
    std::memcpy(&p[16], &f.destination, 4);
    // Option bytes of value 1 are complete one-byte options, so any number of them is a
    // well-formed list that needs no length fields.
    for (std::size_t i = 20; i < ihl; ++i) p[i] = 1;  // NOP options
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// What a router sends back about a packet: the ICMP error, quoting `quoted`.
Packet IcmpError(std::uint8_t type, std::uint8_t code, const Packet& quoted) {
    // The header's last four bytes stay zero. The checksum comes after the quote has been
    // appended, because it covers the quote too.
    Packet p(kEchoHeaderSize, 0);
    p[0] = type;
    p[1] = code;
    p.insert(p.end(), quoted.begin(), quoted.end());
    FixIcmpChecksum(p);
    return p;
}

// Our request as it left us and as a router quotes it: IP header plus the
// first 8 bytes of the ICMP message (RFC 792's minimum).
Packet QuotedRequest(const IpFields& inner = {.protocol = 1, .source = kUs, .destination = kTarget}) {
    // Only the echo header survives the cut, still carrying the checksum of the whole 64-byte
    // request. That value does not add up over 8 bytes, so a quote has to be recognised by its
    // addresses and numbers and cannot be verified by its own checksum.
    Packet request = OurRequest();
    request.resize(kEchoHeaderSize);
    return IpPacket(inner, request);
}

// With the default quote the packet is 56 bytes: outer IP header at 0, error header at 20, inner
// IP header at 28, quoted echo header at 48. Tests that damage or cut an error by offset rely on
// this layout.
Packet RawError(std::uint8_t type, std::uint8_t code, const Packet& quoted = QuotedRequest()) {
    return IpPacket({.source = kRouter, .destination = kUs}, IcmpError(type, code, quoted));
}

// `n` must not exceed the packet's length, as the iterators are not checked. The copy leaves the
// original whole for the next length in a loop.
Packet Prefix(const Packet& p, std::size_t n) { return Packet(p.begin(), p.begin() + n); }

// --- Checksum and request -----------------------------------------------

TEST(IcmpChecksum, MatchesRfc1071Example) {
    // RFC 1071, section 3: these bytes sum to 0xddf2, so the checksum is its complement.
    const Packet bytes = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The four words add up to 0x2ddf0. Folding the carry of 2 back in gives 0xddf2, so this
    // example also fails for a sum that drops its carries.
    EXPECT_EQ(InternetChecksum(bytes), 0x220d);
}

TEST(IcmpChecksum, OddLengthPadsLastByteOnTheRight) {
    // A last odd byte counts as the high byte of a word padded with zero.
    EXPECT_EQ(InternetChecksum(Packet{0x12}), static_cast<std::uint16_t>(~0x1200));
    // 0x0001 + 0x1200 = 0x1201. Had the odd byte been taken as a low byte, the sum would be
    // 0x0013.
    EXPECT_EQ(InternetChecksum(Packet{0x00, 0x01, 0x12}), static_cast<std::uint16_t>(~0x1201));
}

TEST(EchoRequest, HasTypeIdSeqDataAndValidChecksum) {
    Packet p(8 + kData.size());
    ASSERT_EQ(BuildEchoRequest(p, kId, kSeq, kData), p.size());
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4], 0x12);  // identifier and sequence in network byte order
    EXPECT_EQ(p[5], 0x34);
    EXPECT_EQ(p[6], 0xbe);
    EXPECT_EQ(p[7], 0xef);
    EXPECT_EQ(Packet(p.begin() + 8, p.end()), kData);
    // Summed together with its own checksum field, an intact message gives 0xffff, whose
    // complement is 0. A receiver checks it the same way.
    EXPECT_EQ(InternetChecksum(p), 0);
}

// One byte short of what is needed. The 0xaa fill makes a partly written header visible, and the
// return value of 0 is how the caller learns that nothing was built.
TEST(EchoRequest, BufferTooSmall_WritesNothing) {
    Packet out(8 + kData.size() - 1, 0xaa);
    EXPECT_EQ(BuildEchoRequest(out, kId, kSeq, kData), 0u);
    EXPECT_EQ(out, Packet(out.size(), 0xaa));
}

TEST(EchoRequest, EmptyData_IsEightBytes) {
    Packet out(8);
    EXPECT_EQ(BuildEchoRequest(out, kId, kSeq, {}), 8u);
    EXPECT_EQ(InternetChecksum(out), 0);
}

// --- Datagram sockets ----------------------------------------------------

Control TtlTos(std::uint8_t ttl, std::uint8_t tos) {
    Control c;
    c.ttl = ttl;
    c.tos = tos;
    return c;
}

// A datagram socket delivers the message from the ICMP header on, without the IP header. Sender,
// TTL and TOS therefore come in beside the packet, and the parser has to pass them through to the
// answer.
TEST(DatagramReply, OursIsAcceptedWithDataTtlAndTos) {
    const Packet p = OurReply();
    const Answer a = ReadDatagramPacket(p, kTarget, TtlTos(61, 0x10), kEcho);
    ASSERT_EQ(a.verdict, Verdict::Reply);
    EXPECT_EQ(a.from, kTarget);
    EXPECT_EQ(Packet(a.data.begin(), a.data.end()), kData);
    EXPECT_EQ(a.ttl, 61);
    EXPECT_EQ(a.tos, 0x10);
}

// One packet that must not be taken for our answer. `from` counts in the datagram suite only; the
// raw suite reads the sender from the packet's IP header, so its cases put 0 there.
struct ForeignCase {
    const char* name;
    Packet packet;
    std::uint32_t from;
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique
// within a suite, which is why the cases are named in one word. Being a template, the function is
// called through a lambda at each use.
std::string CaseName(const auto& info) { return info.param.name; }

class DatagramForeign : public testing::TestWithParam<ForeignCase> {};

TEST_P(DatagramForeign, IsSkipped) {
    const ForeignCase& c = GetParam();
    EXPECT_EQ(ReadDatagramPacket(c.packet, c.from, {}, kEcho).verdict, Verdict::Skip);
}

// Flips one bit and leaves the checksum as it was. A single flipped bit shifts its 16-bit word by
// a power of two, which the sum always shows.
Packet WithBadChecksum(Packet p, std::size_t at) {
    p[at] ^= 0x01;
    return p;
}

// The cases with other numbers or another type are built with a valid checksum, so it is the field
// named in the case that must cause the skip. Only the two damaged ones depend on the checksum:
// byte 20 lies in the data, byte 1 is the code.
INSTANTIATE_TEST_SUITE_P(Cases, DatagramForeign,
                         testing::Values(
                             // The kernel matches by identifier only: a reply from elsewhere is not ours.
                             ForeignCase{"WrongSource", OurReply(), Addr(198, 51, 100, 8)},
                             // A reply to an earlier echo that timed out must not answer this one.
                             ForeignCase{"EarlierSequence", EchoMessage(0, kId, kSeq - 1, kData), kTarget},
                             ForeignCase{"OtherIdentifier", EchoMessage(0, kId + 1, kSeq, kData), kTarget},
                             // Only echo replies answer; a request with our numbers is not one.
                             ForeignCase{"EchoRequestType", OurRequest(), kTarget},
                             ForeignCase{"DamagedData", WithBadChecksum(OurReply(), 20), kTarget},
                             ForeignCase{"DamagedHeader", WithBadChecksum(OurReply(), 1), kTarget}),
                         [](const auto& info) { return CaseName(info); });

// Below 8 bytes the echo header is incomplete. From 8 on it is whole, and since an echo message
// carries no length of its own, only the checksum over the lost data reveals the cut.
TEST(DatagramReply, TruncatedAtEveryLength_IsSkipped) {
    const Packet full = OurReply();
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ReadDatagramPacket(Prefix(full, n), kTarget, {}, kEcho).verdict, Verdict::Skip);
    }
}

TEST(DatagramReply, OtherDataIsReportedAsEchoed) {
    // A host that answers our echo with other data still answered it: the
    // caller is told what actually came back, not what was sent.
    const Packet shorter = EchoMessage(0, kId, kSeq, Packet(10, 'x'));
    const Answer a = ReadDatagramPacket(shorter, kTarget, {}, kEcho);
    ASSERT_EQ(a.verdict, Verdict::Reply);
    EXPECT_EQ(Packet(a.data.begin(), a.data.end()), Packet(10, 'x'));
}

// --- Raw sockets: replies ------------------------------------------------

TEST(RawReply, OursIsAcceptedWithTtlAndTosFromIpHeader) {
    const Packet p = IpPacket({.ttl = 57, .tos = 0x28}, OurReply());
    const Answer a = ReadRawPacket(p, kEcho);
    ASSERT_EQ(a.verdict, Verdict::Reply);
    EXPECT_EQ(a.from, kTarget);
    EXPECT_EQ(Packet(a.data.begin(), a.data.end()), kData);
    EXPECT_EQ(a.ttl, 57);
    EXPECT_EQ(a.tos, 0x28);
}

// Three option words move the ICMP message from offset 20 to 32. A parser that assumed a 20-byte
// header would read a NOP option as the ICMP type.
TEST(RawReply, IpOptions_DataStartsAfterThem) {
    const Packet p = IpPacket({.optionWords = 3}, OurReply());
    const Answer a = ReadRawPacket(p, kEcho);
    ASSERT_EQ(a.verdict, Verdict::Reply);
    EXPECT_EQ(Packet(a.data.begin(), a.data.end()), kData);
}

// The IP header says 84 bytes while 86 were received. The total length must bound both the data
// and the checksum: summing the two extra bytes as well would make an intact reply look damaged.
TEST(RawReply, BytesBeyondTotalLength_AreNotData) {
    Packet p = IpPacket({}, OurReply());
    p.insert(p.end(), {0xde, 0xad});  // link-layer padding
    const Answer a = ReadRawPacket(p, kEcho);
    ASSERT_EQ(a.verdict, Verdict::Reply);
    EXPECT_EQ(a.data.size(), kData.size());
}

// Up to 19 bytes there is no full IP header. After that the header still claims 84 bytes, more
// than was received, and this alone must be enough to refuse the packet.
TEST(RawReply, TruncatedAtEveryLength_IsSkipped) {
    const Packet full = IpPacket({}, OurReply());
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ReadRawPacket(Prefix(full, n), kEcho).verdict, Verdict::Skip);
    }
}

Packet WithByte(Packet p, std::size_t at, std::uint8_t value) {
    p[at] = value;
    return p;
}

// Rewrites only the IP header's length field. The ICMP checksum does not cover that header and
// stays valid, so a skip cannot be put down to a bad sum.
Packet WithTotalLength(Packet p, std::size_t total) {
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total);
    return p;
}

class RawForeign : public testing::TestWithParam<ForeignCase> {};

TEST_P(RawForeign, IsSkipped) { EXPECT_EQ(ReadRawPacket(GetParam().packet, kEcho).verdict, Verdict::Skip); }

const Packet kRawReply = IpPacket({}, OurReply());

// The header cases by number: 0x65 is version 6 with a normal length, 0x44 claims a 16-byte
// header, and 0x4f claims 60 bytes where 40 were kept. A total length of 27 is one less than the
// 20 + 8 that the two headers take, and size + 1 is one more than arrived.
INSTANTIATE_TEST_SUITE_P(
    Replies, RawForeign,
    testing::Values(
        ForeignCase{"WrongSource", IpPacket({.source = Addr(198, 51, 100, 8)}, OurReply()), 0},
        ForeignCase{"EarlierSequence", IpPacket({}, EchoMessage(0, kId, kSeq - 1, kData)), 0},
        // Another program's echo: a raw socket sees every reply of the host.
        ForeignCase{"OtherIdentifier", IpPacket({}, EchoMessage(0, kId ^ 1, kSeq, kData)), 0},
        // Our own request, looped back before the reply.
        ForeignCase{"OurOwnRequest", IpPacket({.source = kUs, .destination = kTarget}, OurRequest()), 0},
        // A raw socket also gets packets whose checksum failed.
        ForeignCase{"BadChecksum", WithBadChecksum(kRawReply, 40), 0},
        ForeignCase{"NotIcmp", IpPacket({.protocol = 17}, OurReply()), 0},
        ForeignCase{"IpVersion6", WithByte(kRawReply, 0, 0x65), 0},
        ForeignCase{"IhlBelowFive", WithByte(kRawReply, 0, 0x44), 0},
        // An IHL pointing past the end of what was received.
        ForeignCase{"IhlBeyondPacket", WithByte(Prefix(kRawReply, 40), 0, 0x4f), 0},
        ForeignCase{"TotalLengthBeyondReceived", WithTotalLength(kRawReply, kRawReply.size() + 1), 0},
        ForeignCase{"TotalLengthBelowHeaders", WithTotalLength(kRawReply, 27), 0}),
    [](const auto& info) { return CaseName(info); });

// --- ICMP errors: status table -------------------------------------------

struct StatusCase {
    std::uint8_t type;
    std::uint8_t code;
    std::optional<DWORD> status;  // nullopt: not an answer, keep waiting
    const char* reason;
};

// Both tests below run over this one table, so the raw path and the error queue must give the same
// status for a given type and code. An unknown type that quotes our echo still ends the wait with
// a general failure; a redirect does not, as the reply may still come.
const StatusCase kStatusCases[] = {
    {3, 0, IP_DEST_NET_UNREACHABLE, "net unreachable"},
    {3, 1, IP_DEST_HOST_UNREACHABLE, "host unreachable (also ARP failure)"},
    {3, 2, IP_DEST_PROT_UNREACHABLE, "protocol unreachable"},
    {3, 3, IP_DEST_PORT_UNREACHABLE, "port unreachable"},
    {3, 4, IP_PACKET_TOO_BIG, "fragmentation needed"},
    {3, 5, IP_BAD_ROUTE, "source route failed"},
    {3, 6, IP_DEST_NET_UNREACHABLE, "destination network unknown"},
    {3, 7, IP_DEST_HOST_UNREACHABLE, "destination host unknown"},
    {3, 8, IP_DEST_HOST_UNREACHABLE, "source host isolated"},
    {3, 9, IP_DEST_NET_UNREACHABLE, "network administratively prohibited"},
    {3, 10, IP_DEST_HOST_UNREACHABLE, "host administratively prohibited"},
    {3, 11, IP_DEST_NET_UNREACHABLE, "network unreachable for TOS"},
    {3, 12, IP_DEST_HOST_UNREACHABLE, "host unreachable for TOS"},
    {3, 13, IP_DEST_HOST_UNREACHABLE, "communication administratively prohibited"},
    {3, 14, IP_DEST_HOST_UNREACHABLE, "host precedence violation"},
    {3, 15, IP_DEST_HOST_UNREACHABLE, "precedence cut-off"},
    {3, 16, IP_GENERAL_FAILURE, "first code no RFC defines"},
    {3, 255, IP_GENERAL_FAILURE, "last code"},
    {4, 0, IP_SOURCE_QUENCH, "source quench"},
    {5, 0, std::nullopt, "redirect: the router forwarded the echo anyway"},
    {5, 1, std::nullopt, "host redirect"},
    {11, 0, IP_TTL_EXPIRED_TRANSIT, "TTL exceeded in transit"},
    {11, 1, IP_TTL_EXPIRED_REASSEM, "fragment reassembly time exceeded"},
    {11, 2, IP_GENERAL_FAILURE, "undefined time-exceeded code"},
    {12, 0, IP_PARAM_PROBLEM, "pointer indicates the error"},
    {12, 2, IP_PARAM_PROBLEM, "bad length"},
    {40, 0, IP_GENERAL_FAILURE, "a type we do not know, quoting our echo"},
};

class ErrorStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ErrorStatus, RawSocketError_GivesStatusAndSender) {
    const StatusCase& c = GetParam();
    const Answer a = ReadRawPacket(RawError(c.type, c.code), kEcho);
    // Rows without a status have to return here, since the optional is dereferenced below.
    if (!c.status) {
        EXPECT_EQ(a.verdict, Verdict::Skip);
        return;
    }
    ASSERT_EQ(a.verdict, Verdict::Error);
    EXPECT_EQ(a.status, *c.status);
    // The address reported is that of the router which sent the error, not the target the echo was
    // meant for.
    EXPECT_EQ(a.from, kRouter);
}

TEST_P(ErrorStatus, ErrorQueueEntry_GivesSameStatusAsRaw) {
    const StatusCase& c = GetParam();
    // EHOSTUNREACH is the same for each row, so a status taken from the errno instead of the type
    // and code would fail for many of them.
    const QueuedError e{SO_EE_ORIGIN_ICMP, c.type, c.code, EHOSTUNREACH, kRouter};
    const Answer a = ReadQueuedError(e, OurRequest(), kTarget, kEcho);
    if (!c.status) {
        EXPECT_EQ(a.verdict, Verdict::Skip);
        return;
    }
    ASSERT_EQ(a.verdict, Verdict::Error);
    EXPECT_EQ(a.status, *c.status);
    EXPECT_EQ(a.from, kRouter);
}

// The name comes from type and code, as in Type3Code1, so a pair may appear only once in the
// table; GoogleTest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Table, ErrorStatus, testing::ValuesIn(kStatusCases), [](const auto& info) {
    return "Type" + std::to_string(info.param.type) + "Code" + std::to_string(info.param.code);
});

// --- ICMP errors on raw sockets: is it about our echo? -------------------

Packet WithQuotedByte(std::size_t at, std::uint8_t value) {
    // `at` counts from the start of the inner IP header. The byte is changed before RawError wraps
    // the quote, so the outer checksum is right and only the checks on the quote itself can reject
    // the packet.
    Packet quoted = QuotedRequest();
    quoted[at] = value;
    return RawError(3, 1, quoted);
}

// Quotes the first 8 bytes of an echo that has other numbers, or another type, between the right
// addresses. Type 0 makes it an error about a reply we sent.
Packet QuotedWithId(std::uint16_t id, std::uint16_t seq, std::uint8_t type = 8) {
    Packet request = EchoMessage(type, id, seq, kData);
    request.resize(kEchoHeaderSize);
    return RawError(3, 1, IpPacket({.source = kUs, .destination = kTarget}, request));
}

// A second set of cases for the same IsSkipped test; the prefix keeps the two apart. An inner
// first byte of 0x47 claims a 28-byte header, which uses up the whole 28-byte quote and leaves
// nothing of the echo. Byte 30 in the last case lies in the inner header, which the outer checksum
// covers.
INSTANTIATE_TEST_SUITE_P(
    ErrorsNotAboutOurEcho, RawForeign,
    testing::Values(
        ForeignCase{"InnerNotIcmp",
                    RawError(3, 1, QuotedRequest({.protocol = 17, .source = kUs, .destination = kTarget})),
                    0},
        ForeignCase{"InnerOtherDestination",
                    RawError(3, 1, QuotedRequest({.source = kUs, .destination = Addr(198, 51, 100, 9)})), 0},
        ForeignCase{"InnerOtherIdentifier", QuotedWithId(kId + 1, kSeq), 0},
        // An error about the echo before this one must not end this wait.
        ForeignCase{"InnerEarlierSequence", QuotedWithId(kId, kSeq - 1), 0},
        // An error about a reply we sent (someone pinged us) is not about our request.
        ForeignCase{"InnerIsEchoReply", QuotedWithId(kId, kSeq, 0), 0},
        ForeignCase{"InnerIhlBelowFive", WithQuotedByte(0, 0x44), 0},
        ForeignCase{"InnerVersion6", WithQuotedByte(0, 0x65), 0},
        // The inner IHL claims options that the quote does not hold.
        ForeignCase{"InnerIhlBeyondQuote", WithQuotedByte(0, 0x47), 0},
        ForeignCase{"OuterBadChecksum", WithBadChecksum(RawError(11, 0), 30), 0}),
    [](const auto& info) { return CaseName(info); });

TEST(RawError, QuoteTruncatedAtEveryLength_IsSkipped) {
    const Packet full = RawError(11, 0);
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        // Keep the outer header consistent with the cut, so that it is the
        // quote's own length checks that must hold.
        Packet cut = Prefix(full, n);
        // The length field can be rewritten once the outer header is whole, and the checksum once
        // the 8-byte error header behind it is there too. The longest cut, 55 bytes, leaves 7 of
        // the 8 quoted echo bytes: one too few for the sequence number.
        if (n >= 20) {
            cut = WithTotalLength(cut, n);
            if (n >= 28) FixIcmpChecksum(cut, 20);
        }
        EXPECT_EQ(ReadRawPacket(cut, kEcho).verdict, Verdict::Skip);
    }
}

// Two option words make the inner header 28 bytes, so the quoted echo header sits at offset 56
// instead of 48. The parser has to use the inner header length just as it uses the outer one.
TEST(RawError, InnerIpOptions_StillFindOurEcho) {
    const Packet p =
        RawError(11, 0, QuotedRequest({.source = kUs, .destination = kTarget, .optionWords = 2}));
    const Answer a = ReadRawPacket(p, kEcho);
    ASSERT_EQ(a.verdict, Verdict::Error);
    EXPECT_EQ(a.status, IP_TTL_EXPIRED_TRANSIT);
}

TEST(RawError, LongerQuote_IsAccepted) {
    // RFC 1812 routers quote as much as fits; the whole request is fine.
    Packet request = OurRequest();
    const Packet p = RawError(3, 3, IpPacket({.source = kUs, .destination = kTarget}, request));
    EXPECT_EQ(ReadRawPacket(p, kEcho).status, IP_DEST_PORT_UNREACHABLE);
}

// --- Error-queue entries -------------------------------------------------

struct QueuedCase {
    // `original` is the echo we sent, as the error queue hands it back: it starts at the ICMP
    // header. With no IP header to read, the destination has to be given separately.
    const char* name;
    QueuedError error;
    Packet original;
    std::uint32_t originalDst;
};

class QueuedForeign : public testing::TestWithParam<QueuedCase> {};

TEST_P(QueuedForeign, IsSkipped) {
    const QueuedCase& c = GetParam();
    EXPECT_EQ(ReadQueuedError(c.error, c.original, c.originalDst, kEcho).verdict, Verdict::Skip);
}

// A valid entry on its own. Cases that use it can be skipped only because of the returned message
// or its destination.
const QueuedError kHostUnreachable{SO_EE_ORIGIN_ICMP, 3, 1, EHOSTUNREACH, kRouter};

INSTANTIATE_TEST_SUITE_P(
    Cases, QueuedForeign,
    testing::Values(
        QueuedCase{"OtherDestination", kHostUnreachable, OurRequest(), Addr(198, 51, 100, 9)},
        QueuedCase{"EarlierSequence", kHostUnreachable, EchoMessage(8, kId, kSeq - 1, kData), kTarget},
        QueuedCase{"OtherIdentifier", kHostUnreachable, EchoMessage(8, kId + 1, kSeq, kData), kTarget},
        QueuedCase{"OriginalNotARequest", kHostUnreachable, OurReply(), kTarget},
        QueuedCase{"OriginalEmpty", kHostUnreachable, {}, kTarget},
        QueuedCase{"OriginalShorterThanHeader", kHostUnreachable, Prefix(OurRequest(), 7), kTarget},
        // Time stamps and zero-copy notices share the queue; they answer nothing.
        QueuedCase{"OriginNone", {SO_EE_ORIGIN_NONE, 0, 0, ENOMSG, 0}, OurRequest(), kTarget},
        QueuedCase{
            "OriginTimestamping", {SO_EE_ORIGIN_TIMESTAMPING, 0, 0, ENOMSG, 0}, OurRequest(), kTarget}),
    [](const auto& info) { return CaseName(info); });

// An error raised on this host has no ICMP type or code, so here the errno decides. EMSGSIZE gives
// the same status as it does for a failed send.
TEST(QueuedError, LocalOrigin_MapsItsErrno) {
    const QueuedError e{SO_EE_ORIGIN_LOCAL, 0, 0, EMSGSIZE, 0};
    const Answer a = ReadQueuedError(e, OurRequest(), kTarget, kEcho);
    ASSERT_EQ(a.verdict, Verdict::Error);
    EXPECT_EQ(a.status, IP_PACKET_TOO_BIG);
}

TEST(QueuedError, IcmpOrigin_IgnoresTheKernelsErrno) {
    // Port and protocol unreachable both come with ECONNREFUSED; the code tells them apart.
    const QueuedError port{SO_EE_ORIGIN_ICMP, 3, 3, ECONNREFUSED, kRouter};
    const QueuedError proto{SO_EE_ORIGIN_ICMP, 3, 2, ECONNREFUSED, kRouter};
    EXPECT_EQ(ReadQueuedError(port, OurRequest(), kTarget, kEcho).status, IP_DEST_PORT_UNREACHABLE);
    EXPECT_EQ(ReadQueuedError(proto, OurRequest(), kTarget, kEcho).status, IP_DEST_PROT_UNREACHABLE);
}

// --- Control messages ----------------------------------------------------

struct ControlBuffer {
    Packet bytes;
    // Appends one message the way the kernel lays them out. The header's length field counts
    // header and data only, while the buffer grows by CMSG_SPACE, which adds the padding that
    // aligns the next message. New bytes are zeroed, so the padding has a known value.
    void Add(int level, int type, const void* data, std::size_t length) {
        const std::size_t at = bytes.size();
        bytes.resize(at + CMSG_SPACE(length), 0);
        cmsghdr header{};
        header.cmsg_len = CMSG_LEN(length);
        header.cmsg_level = level;
        header.cmsg_type = type;
        std::memcpy(&bytes[at], &header, sizeof header);
        std::memcpy(&bytes[at + CMSG_LEN(0)], data, length);
    }
    // The two helpers differ in width because Linux does: the TTL arrives as an int, the TOS as a
    // single byte.
    void AddTtl(int ttl) { Add(SOL_IP, IP_TTL, &ttl, sizeof ttl); }
    void AddTos(std::uint8_t tos) { Add(SOL_IP, IP_TOS, &tos, 1); }
    // The offender's address follows directly after the error structure. Without one the address
    // stays all zero, and family 0 is AF_UNSPEC.
    void AddError(const sock_extended_err& ee, std::optional<std::uint32_t> offender) {
        std::uint8_t payload[sizeof ee + sizeof(sockaddr_in)] = {};
        std::memcpy(payload, &ee, sizeof ee);
        sockaddr_in sin{};
        if (offender) {
            sin.sin_family = AF_INET;
            sin.sin_addr.s_addr = *offender;
        }
        std::memcpy(payload + sizeof ee, &sin, sizeof sin);
        Add(SOL_IP, IP_RECVERR, payload, sizeof payload);
    }
};

sock_extended_err TimeExceeded() {
    sock_extended_err ee{};
    ee.ee_errno = EHOSTUNREACH;
    ee.ee_origin = SO_EE_ORIGIN_ICMP;
    ee.ee_type = 11;
    ee.ee_code = 0;
    return ee;
}

TEST(Control, ReadsTtlTosAndError) {
    ControlBuffer c;
    c.AddTtl(63);
    c.AddTos(0xb8);
    c.AddError(TimeExceeded(), kRouter);
    const Control r = ReadControl(c.bytes);
    EXPECT_EQ(r.ttl, 63);
    EXPECT_EQ(r.tos, 0xb8);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->origin, SO_EE_ORIGIN_ICMP);
    EXPECT_EQ(r.error->type, 11);
    EXPECT_EQ(r.error->code, 0);
    EXPECT_EQ(r.error->offender, kRouter);
}

// The kernel's receive time, in both of its layouts; a time that is no time
// is dropped rather than trusted.
TEST(Control, ReceiveStamp_ReadInBothLayoutsAndCheckedForRange) {
    struct Case {
        const char* why;
        int type;
        std::int64_t seconds, nanoseconds;
        std::optional<std::int64_t> expected;
    };
    // Valid nanoseconds run from 0 to 999,999,999. In the last row, 9,223,372,036 seconds plus
    // 999,999,999 ns would pass the largest 64-bit value, so that second is to be refused as a
    // whole, even with 0 nanoseconds.
    const Case cases[] = {
        {"the 64-bit system's struct timespec", SO_TIMESTAMPNS_OLD, 1'700'000'000, 123'456'789,
         1'700'000'000'123'456'789},
        {"the layout with 64-bit fields everywhere", SO_TIMESTAMPNS_NEW, 1'700'000'000, 5,
         1'700'000'000'000'000'005},
        {"nanoseconds of a whole second or more", SO_TIMESTAMPNS_OLD, 1, 1'000'000'000, std::nullopt},
        {"negative nanoseconds", SO_TIMESTAMPNS_NEW, 1, -1, std::nullopt},
        {"a time before 1970", SO_TIMESTAMPNS_OLD, -1, 0, std::nullopt},
        {"seconds whose nanoseconds overflow 64 bits", SO_TIMESTAMPNS_NEW, INT64_MAX / 1'000'000'000, 0,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ControlBuffer b;
        const std::int64_t fields[2] = {c.seconds, c.nanoseconds};
        b.Add(SOL_SOCKET, c.type, fields, sizeof fields);
        EXPECT_EQ(ReadControl(b.bytes).receivedNs, c.expected);
    }
    // Half a stamp: 8 bytes where two 64-bit fields need 16.
    ControlBuffer shortOne;
    const std::int64_t seconds = 1;
    shortOne.Add(SOL_SOCKET, SO_TIMESTAMPNS_NEW, &seconds, sizeof seconds);
    EXPECT_FALSE(ReadControl(shortOne.bytes).receivedNs) << "a stamp cut short";
    ControlBuffer otherLevel;
    const std::int64_t fields[2] = {1, 2};
    // Type numbers have a meaning only within their level, so the parser must compare both.
    otherLevel.Add(SOL_IP, SO_TIMESTAMPNS_OLD, fields, sizeof fields);
    EXPECT_FALSE(ReadControl(otherLevel.bytes).receivedNs) << "the type number at another level";
}

// Moving the messages by one byte puts headers and payloads at odd offsets. The parser has to copy
// the fields out; reading them through a cast pointer would be a misaligned access.
TEST(Control, UnalignedBuffer_ReadsTheSame) {
    ControlBuffer c;
    c.AddTtl(63);
    c.AddError(TimeExceeded(), kRouter);
    Packet shifted(1, 0);
    shifted.insert(shifted.end(), c.bytes.begin(), c.bytes.end());
    const Control r = ReadControl(Bytes(shifted).subspan(1));
    EXPECT_EQ(r.ttl, 63);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->offender, kRouter);
}

TEST(Control, ErrorWithoutOffender_HasNoSender) {
    ControlBuffer c;
    c.AddError(TimeExceeded(), std::nullopt);  // the kernel leaves AF_UNSPEC
    const Control r = ReadControl(c.bytes);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->offender, 0u);
}

// 256 is the first value that does not fit in a byte. Narrowed without a check it would become a
// TTL of 0.
TEST(Control, TtlOutOfRange_IsDropped) {
    ControlBuffer c;
    c.AddTtl(256);
    EXPECT_FALSE(ReadControl(c.bytes).ttl);
}

// The TTL is added last on purpose: messages the parser does not know must be stepped over without
// ending the walk.
TEST(Control, OtherLevelsAndTypes_AreIgnored) {
    ControlBuffer c;
    const int one = 1;
    c.Add(SOL_SOCKET, SO_TIMESTAMP, &one, sizeof one);
    c.Add(SOL_IP, IP_PKTINFO, &one, sizeof one);
    c.AddTtl(9);
    const Control r = ReadControl(c.bytes);
    EXPECT_EQ(r.ttl, 9);
    EXPECT_FALSE(r.tos);
    EXPECT_FALSE(r.error);
}

TEST(Control, TruncatedAtEveryLength_ReadsOnlyWholeMessages) {
    ControlBuffer c;
    c.AddTtl(63);
    c.AddError(TimeExceeded(), kRouter);
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
        SCOPED_TRACE(n);
        const Control r = ReadControl(Prefix(c.bytes, n));
        // The TTL counts as soon as its data is complete, even if the padding after it is missing.
        // On a 64-bit system that is from 20 bytes on, although the message takes up 24. The error
        // message stays incomplete up to the last prefix.
        EXPECT_EQ(r.ttl.has_value(), n >= CMSG_LEN(sizeof(int)));
        EXPECT_FALSE(r.error);
    }
}

TEST(Control, LengthFieldLies_WalkStopsSafely) {
    struct Lie {
        std::size_t length;
        const char* reason;
    } lies[] = {
        {0, "zero would loop forever"},
        {sizeof(cmsghdr) - 1, "shorter than the header itself"},
        {4096, "longer than the buffer"},
        {~std::size_t{0}, "overflows any offset arithmetic"},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.reason);
        ControlBuffer c;
        c.AddTtl(63);
        c.AddTos(7);
        cmsghdr header;
        std::memcpy(&header, c.bytes.data(), sizeof header);
        // Only the first message's length is falsified; the TOS message behind it stays intact. It
        // can't be reached reliably, because the broken length is the only thing that says where
        // it begins.
        header.cmsg_len = lie.length;
        std::memcpy(c.bytes.data(), &header, sizeof header);
        const Control r = ReadControl(c.bytes);
        EXPECT_FALSE(r.ttl);
        EXPECT_FALSE(r.tos);  // nothing after a broken header can be trusted
    }
}

TEST(Control, OffenderCutShort_IsNotRead) {
    // Room for the family and half the address only: reading a whole
    // sockaddr_in would run into the bytes after the message.
    sockaddr_in offender{};
    offender.sin_family = AF_INET;
    offender.sin_addr.s_addr = kRouter;
    const sock_extended_err ee = TimeExceeded();
    // Six bytes of the address structure: family, port and the first half of the IPv4 address.
    std::uint8_t payload[sizeof ee + 6];
    std::memcpy(payload, &ee, sizeof ee);
    std::memcpy(payload + sizeof ee, &offender, 6);
    ControlBuffer c;
    c.Add(SOL_IP, IP_RECVERR, payload, sizeof payload);
    // The padding after it holds the rest of the address, as stale bytes might.
    std::memcpy(&c.bytes[CMSG_LEN(sizeof payload)], reinterpret_cast<std::uint8_t*>(&offender) + 6, 2);
    // The error itself is complete and must still be reported; only the sender is left at 0. If
    // the parser read on into the padding, it would find the two missing bytes and report kRouter.
    const Control r = ReadControl(c.bytes);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->offender, 0u);
}

TEST(Control, ShortErrorPayload_IsDropped) {
    ControlBuffer c;
    const sock_extended_err ee = TimeExceeded();
    // One byte short of the error structure, so no part of the error may be reported.
    c.Add(SOL_IP, IP_RECVERR, &ee, sizeof ee - 1);
    EXPECT_FALSE(ReadControl(c.bytes).error);
}

// --- The reply record ----------------------------------------------------

TIcmpEchoReply RecordOf(const Packet& reply) {
    // Copied out, because a byte vector promises no alignment for the record. The buffer must hold
    // at least a whole record.
    TIcmpEchoReply r;
    std::memcpy(&r, reply.data(), sizeof r);
    return r;
}

Answer ReplyAnswer(const Packet& data) {
    Answer a;
    a.verdict = Verdict::Reply;
    a.from = kTarget;
    a.data = data;
    a.ttl = 63;
    a.tos = 0x10;
    return a;
}

// The boundary case: the buffer has not a single spare byte. The 0xcc fill ensures that a field
// StoreReply forgot would not read as a plausible zero.
TEST(ReplyRecord, ExactFit_HoldsRecordThenData) {
    Packet reply(kReplyRecordSize + kData.size(), 0xcc);
    ASSERT_EQ(StoreReply(reply, ReplyAnswer(kData), 3), IP_SUCCESS);
    const TIcmpEchoReply r = RecordOf(reply);
    EXPECT_EQ(r.Address, kTarget);
    EXPECT_EQ(r.Status, IP_SUCCESS);
    EXPECT_EQ(r.RoundTripTime, 3u);
    EXPECT_EQ(r.DataSize, kData.size());
    EXPECT_EQ(r.Options.Ttl, 63);
    EXPECT_EQ(r.Options.Tos, 0x10);
    EXPECT_EQ(r.Options.OptionsSize, 0);
    EXPECT_EQ(Packet(reply.begin() + kReplyRecordSize, reply.end()), kData);
}

TEST(ReplyRecord, MoreDataThanFits_IsBufferTooSmallAndNoOverrun) {
    Packet reply(kReplyRecordSize + kData.size() + 4, 0xcc);
    const Packet longer(kData.size() + 1, 'x');
    // Only the first part is handed over: the tail must stay untouched.
    const std::span<std::uint8_t> given(reply.data(), kReplyRecordSize + kData.size());
    // 57 bytes of data meet room for 56. The status is both returned and written to the record,
    // and the data size is 0, so a caller never takes a cut echo for a complete one. The four
    // guard bytes behind the span show a write past its end.
    ASSERT_EQ(StoreReply(given, ReplyAnswer(longer), 3), IP_BUF_TOO_SMALL);
    EXPECT_EQ(RecordOf(reply).Status, IP_BUF_TOO_SMALL);
    EXPECT_EQ(RecordOf(reply).DataSize, 0);
    EXPECT_EQ(Packet(reply.end() - 4, reply.end()), Packet(4, 0xcc));
}

TEST(ReplyRecord, UnalignedBuffer_IsWritten) {
    Packet buffer(1 + kReplyRecordSize + kData.size());
    const std::span<std::uint8_t> reply = std::span(buffer).subspan(1);
    ASSERT_EQ(StoreReply(reply, ReplyAnswer(kData), 0), IP_SUCCESS);
    TIcmpEchoReply r;
    std::memcpy(&r, reply.data(), sizeof r);
    EXPECT_EQ(r.DataSize, kData.size());
}

// A buffer one byte short of the record stays untouched. StoreFailure writes the whole record or
// nothing, so a caller never finds half of one.
TEST(ReplyRecord, FailureIntoTooSmallBuffer_WritesNothing) {
    Packet reply(kReplyRecordSize - 1, 0xcc);
    StoreFailure(reply, IP_REQ_TIMED_OUT, 0, 0);
    EXPECT_EQ(reply, Packet(kReplyRecordSize - 1, 0xcc));
}

TEST(ReplyRecord, Failure_CarriesStatusAndSender) {
    Packet reply(kReplyRecordSize, 0xcc);
    StoreFailure(reply, IP_TTL_EXPIRED_TRANSIT, kRouter, 2);
    const TIcmpEchoReply r = RecordOf(reply);
    EXPECT_EQ(r.Status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(r.Address, kRouter);
    EXPECT_EQ(r.DataSize, 0);
}

// --- Send errors ---------------------------------------------------------

TEST(SendErrno, MapsToStatus) {
    struct Case {
        int err;
        DWORD status;
    } cases[] = {
        {ENETUNREACH, IP_DEST_NET_UNREACHABLE},
        {EHOSTUNREACH, IP_DEST_HOST_UNREACHABLE},
        {EMSGSIZE, IP_PACKET_TOO_BIG},
        {ENOBUFS, IP_NO_RESOURCES},
        {ENOMEM, IP_NO_RESOURCES},
        {EAGAIN, IP_NO_RESOURCES},
        {ENETDOWN, IP_HW_ERROR},
        {ENODEV, IP_HW_ERROR},
        {EACCES, IP_BAD_DESTINATION},  // broadcast refused
        {EPERM, IP_GENERAL_FAILURE},   // e.g. a firewall rule on output
        {EINVAL, IP_GENERAL_FAILURE},
    };
    // The errno in the trace tells which row failed, as several rows share a status.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(StatusForSendErrno(c.err), c.status);
    }
}

}  // namespace
}  // namespace icmpapi::parse
