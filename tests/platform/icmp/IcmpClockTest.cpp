// The echo's times and numbers: which round trip an answer gets from the
// kernel's receive time, when that time says it came before the echo left,
// and that no echo carries its predecessor's number or the next one.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>

#include "platform/icmp/IcmpClock.h"
#include "platform/icmp/IcmpRandom.h"

namespace icmpapi {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(RoundTrip, FromTheKernelsStamp_OrNoneBeforeTheSend) {
    // Sent at wall 1000 s, steady 50 s; read 30 ms later on both clocks.
    const SendTime sent{1000'000 * kMs, 50'000 * kMs};
    const SendTime read{sent.wallNs + 30 * kMs, sent.steadyNs + 30 * kMs};
    struct Case {
        const char* why;
        std::optional<std::int64_t> received;
        SendTime readNow;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"the kernel's time, not the 30 ms to the read", sent.wallNs + 20 * kMs + 5, read, 20 * kMs + 5},
        {"received the moment it left", sent.wallNs, read, 0},
        {"received 1 ns before it left: not its answer", sent.wallNs - 1, read, std::nullopt},
        {"no stamp from the kernel: the time to the read", std::nullopt, read, 30 * kMs},
        {"a stamp later than the read is no receive time", sent.wallNs + 31 * kMs, read, 30 * kMs},
        {"the wall clock set back an hour meanwhile: the steady time",
         sent.wallNs - 3600'000 * kMs,
         {sent.wallNs - 3600'000 * kMs + 30 * kMs, read.steadyNs},
         30 * kMs},
        {"the wall clock set forward meanwhile: the steady time",
         sent.wallNs + 5000 * kMs,
         {sent.wallNs + 5000 * kMs + 30 * kMs, read.steadyNs},
         30 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(RoundTripNs(sent, c.received, c.readNow), c.expected);
    }
}

TEST(EchoNumbers, NeverTheLastOrTheNext_AndSpreadOverTheRange) {
    std::uint16_t previous = 0;
    std::set<std::uint16_t> seen;
    int high = 0;  // numbers with the top bit set
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; ++i) {
        const std::uint16_t n = NextEchoNumber(previous);
        ASSERT_NE(n, previous) << "draw " << i;
        ASSERT_NE(n, static_cast<std::uint16_t>(previous + 1)) << "draw " << i;
        seen.insert(n);
        high += n >> 15;
        previous = n;
    }
    // A counter or a stuck source would fail these by far; a fair one passes
    // with an overwhelming margin (about 5,700 repeats expected of 20,000
    // draws from 65,536 values; half of them high, give or take 71).
    EXPECT_GT(seen.size(), 12000u);
    EXPECT_GT(high, kDraws / 2 - 1000);
    EXPECT_LT(high, kDraws / 2 + 1000);
    // The two numbers next to 65535 and 0.
    for (int i = 0; i < 1000; ++i) {
        const std::uint16_t n = NextEchoNumber(0xffff);
        ASSERT_NE(n, 0xffff);
        ASSERT_NE(n, 0) << "65535 + 1 wraps to 0";
    }
}

TEST(EchoNumbers, RawIdentifier_KeepsTheHandlesBitsAndNeverTheLastOrTheNext) {
    for (const std::uint16_t first : {std::uint16_t{0x0000}, std::uint16_t{0xa5ff}, std::uint16_t{0xfffe}}) {
        std::uint16_t previous = first;
        std::set<std::uint16_t> seen;
        for (int i = 0; i < 5000; ++i) {
            const std::uint16_t id = NextRawIdentifier(previous);
            ASSERT_EQ(id & kRawIdentifierFixed, first & kRawIdentifierFixed)
                << "the socket's filter would drop it";
            ASSERT_NE(id, previous);
            ASSERT_NE(id & 0xff, (previous + 1) & 0xff) << "the next one, wrapping within the free bits";
            seen.insert(id);
            previous = id;
        }
        EXPECT_EQ(seen.size(), 256u) << "every value of the free bits comes up";
    }
}

}  // namespace
}  // namespace icmpapi
