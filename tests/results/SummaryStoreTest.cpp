// The run summary's store on its own, without Qt: the figures of every
// address, where addresses are kept, the trace, what Clear gives back and
// how the table's cells read.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "results/Dotted.h"
#include "results/SummaryStore.h"

namespace {

using results::SummaryFilter;
using results::SummaryStore;

// Milliseconds, at file scope because the clock handed to the store is a plain function that can
// carry no state of its own. It outlives each test's fixture, so its value would leak from one
// test into the next if SetUp did not set it again.
std::int64_t g_now = 0;
std::int64_t FakeClock() { return g_now; }

// 1970-01-01 00:00 plus a day and a bit, read as UTC.
constexpr std::int64_t kOrigin = 86400000LL + 3600000LL * 7 + 60000LL * 5;

// Each test gets a fixture object of its own, and with it a new store. The tests feed it through
// Echo, which moves the clock on, or Record, which leaves it standing; expected times depend on
// which of the two was used and how often.
class SummaryStoreTest : public ::testing::Test {
protected:
    // The zone has to be in force before a time cell is read: the expected texts such as
    // "07:05:04.000" are UTC, and on a machine in another zone they would differ. tzset makes the
    // C library take up the changed TZ.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        g_now = kOrigin;
        store.SetClock(&FakeClock);
    }
    // Records at the present time and only then adds a second, so the k-th call (from 0) in a test
    // that uses nothing else is stamped kOrigin + k * 1000. An empty `status` stands for the usual
    // text of the outcome.
    void Echo(const std::string& address, bool answered, std::uint32_t rtt = 0,
              const std::string& status = "") {
        Record(address, answered, rtt,
               status.empty() ? (answered ? "Received" : "ERROR: Request timed out") : status);
        g_now += 1000;
    }
    // An echo whose row showed `caption` ("a.b.c.d", or "a.b.c.d [host]")
    // and `status`, `rttMs` its round trip, now.
    void Record(const std::string& caption, bool answered, std::uint32_t rttMs, const std::string& status) {
        results::EchoResult r;
        // When there is no bracket this is npos, and the substr below then takes the whole caption
        // as the address.
        const std::size_t bracket = caption.find(" [");
        const std::string address = caption.substr(0, bracket);
        // A text that does not parse as a dotted number goes in as text instead, so the result
        // carries either the number or the text.
        if (!results::ParseDotted(address, r.address)) r.addressText = address;
        if (bracket != std::string::npos) r.host = caption.substr(bracket + 2, caption.size() - bracket - 3);
        r.replied = true;
        r.answered = answered;
        // The product is taken in 32 bits: 4294967 ms gives 4294967000, which still fits, while
        // 4294968 would wrap round.
        r.roundTripMicros = rttMs * 1000u;
        // The result holds the bare error, without the 7 characters of "ERROR: "; the tests expect
        // the prefix back in the status the store gives. For an answered echo `status` is dropped,
        // so a caller may pass any text there.
        if (!answered) r.error = status.starts_with("ERROR: ") ? status.substr(7) : status;
        r.atMs = g_now;
        store.Record(r);
    }
    // The slot's cells as the table shows them, in column order, so one comparison covers a whole
    // row and a failure prints all of it.
    std::vector<std::string> Row(std::size_t slot) const {
        std::vector<std::string> row;
        for (int c = 0; c < results::kSummaryColumns; ++c)
            row.push_back(results::SummaryCell(store, slot, c));
        return row;
    }
    SummaryStore store;
};

// One address, echo after echo: '+N' a reply in N ms, '-' none. The
// expected row of the table after all of them.
TEST_F(SummaryStoreTest, FiguresOfOneAddressAreExact) {
    struct Case {
        const char* why;
        std::vector<long long> echoes;  // rtt, or -1 for no reply
        std::vector<std::string> row;
    };
    // Worked figures: in the drop-out case 2 of 6 are lost, 33.3 %, and the mean is (2 + 3 + 7 +
    // 1) / 4 = 3.250. The mean of 1, 2, 2 is 1.6667, shown as 1.667. In the last case the two
    // round trips add up to 4364967000 us, more than 32 bits hold, so the sum behind the mean
    // needs a wider type than the single times.
    const Case cases[] = {
        {"one reply",
         {4},
         {"10.0.0.1", "1", "1", "0", "4.000", "4.000", "4.000", "4.000", "Received", "0", "", ""}},
        {"never answered: no times",
         {-1, -1},
         {"10.0.0.1", "2", "0", "100", "*", "*", "*", "*", "ERROR: Request timed out", "0", "", ""}},
        // Echoes at kOrigin + 0 s, 1 s, ...: the change to no reply at the
        // third echo, back at the fifth.
        {"drops out and comes back",
         {2, 3, -1, -1, 7, 1},
         {"10.0.0.1", "6", "4", "33.3", "1.000", "3.250", "7.000", "1.000", "Received", "2", "5",
          "07:05:04.000"}},
        {"last echo lost: Last is none, the others stand",
         {5, 6, -1},
         {"10.0.0.1", "3", "2", "33.3", "5.000", "5.500", "6.000", "*", "ERROR: Request timed out", "1", "3",
          "07:05:02.000"}},
        {"first echo lost is no change",
         {-1, 9},
         {"10.0.0.1", "2", "1", "50", "9.000", "9.000", "9.000", "9.000", "Received", "1", "2",
          "07:05:01.000"}},
        {"average rounds half up",
         {1, 2, 2},
         {"10.0.0.1", "3", "3", "0", "1.000", "1.667", "2.000", "2.000", "Received", "0", "", ""}},
        {"zero round trip",
         {0, 0},
         {"10.0.0.1", "2", "2", "0", "0.000", "0.000", "0.000", "0.000", "Received", "0", "", ""}},
        // Round trips are kept in 32 bits of microseconds: 4294967 ms is the
        // longest whole one.
        {"times beyond the trace's range stay whole",
         {70000, 4294967},
         {"10.0.0.1", "2", "2", "0", "70000.000", "2182483.500", "4294967.000", "4294967.000", "Received",
          "0", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases share one store and the expected change times count from kOrigin, so both the
        // store and the clock go back to the start for each case.
        store.Clear();
        g_now = kOrigin;
        for (long long rtt : c.echoes)
            Echo("10.0.0.1", rtt >= 0, rtt >= 0 ? static_cast<std::uint32_t>(rtt) : 0);
        ASSERT_EQ(store.Addresses(), 1u);
        EXPECT_EQ(Row(0), c.row);
        // Only one address is pinged, so its coming round again is what starts a new pass, and the
        // pass equals the number of echoes.
        EXPECT_EQ(store.Pass(), c.echoes.size()) << "every echo of a single host is a pass";
    }
}

// The figures keep the result's microseconds: the cells show them, the
// mean rounded half up to the microsecond.
TEST_F(SummaryStoreTest, RoundTripsShowToTheMicrosecond) {
    // The smallest comes last, so Min and Last must both read 7 us while Max stays at the middle
    // value. The results are built by hand because Record takes whole milliseconds.
    for (const std::uint64_t micros : {4021u, 4022u, 7u}) {
        results::EchoResult r;
        r.address = 0x0a000001u;
        r.replied = r.answered = true;
        r.roundTripMicros = micros;
        r.atMs = g_now;
        store.Record(r);
    }
    EXPECT_EQ(Row(0)[results::kColMinRtt], "0.007");
    EXPECT_EQ(Row(0)[results::kColAvgRtt], "2.683") << "(4021 + 4022 + 7) / 3 = 2683.3 us";
    EXPECT_EQ(Row(0)[results::kColMaxRtt], "4.022");
    EXPECT_EQ(Row(0)[results::kColLastRtt], "0.007");
    // The run's only address keeps its long trace to the microsecond too.
    const auto trace = store.Trace(0);
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].rttMicros, 4021u);
    // 4021 us is 4 ms: the millisecond figure drops the fraction, while rttMicros beside it keeps
    // it.
    EXPECT_EQ(trace[0].rttMs, 4u);
    EXPECT_EQ(trace[2].rttMicros, 7u);
}

TEST_F(SummaryStoreTest, LossNeverReadsWholeUnlessItIs) {
    // Two rules bend plain rounding to tenths. 1 lost of 4000 would round to 0.0 and is held at
    // 0.1; 9999 lost of 10000 would round to 100.0 and is held at 99.9. So "0" means that nothing
    // was lost and "100" that nothing came back.
    const struct {
        std::uint32_t sent, replies;
        const char* shown;
        const char* why;
    } cases[] = {
        {8, 7, "12.5", "exact tenths"},
        {6, 5, "16.7", "rounded half up"},
        {3, 1, "66.7", "rounded up"},
        {2000, 1999, "0.1", "0.05 % rounds to 0.1"},
        {4000, 3999, "0.1", "0.025 % is shown as the least non-zero loss, not 0"},
        {10000, 1, "99.9", "99.99 % is not 100"},
        {4, 2, "50", "whole numbers have no decimals"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        store.Clear();
        // The first `replies` echoes are answered and the rest lost; the loss depends on the
        // counts alone, so the clock may stand still.
        for (std::uint32_t i = 0; i < c.sent; ++i) Record("10.0.0.1", i < c.replies, 1, "x");
        EXPECT_EQ(results::SummaryCell(store, 0, results::kColLoss), c.shown);
    }
}

TEST_F(SummaryStoreTest, RangeAddressesSitAtTheirDistanceAcrossPasses) {
    const std::vector<std::string> range = {"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"};
    for (int pass = 1; pass <= 3; ++pass) {
        // i + pass flips between even and odd from one pass to the next, so each address changes
        // state in pass 2 and again in pass 3: two changes, the last of them in pass 3.
        for (std::size_t i = 0; i < range.size(); ++i) Echo(range[i], (i + pass) % 2 == 0, 3);
        EXPECT_EQ(store.Pass(), static_cast<std::uint32_t>(pass));
    }
    ASSERT_EQ(store.Slots(), 4u);
    EXPECT_EQ(store.Addresses(), 4u);
    for (std::size_t i = 0; i < range.size(); ++i) {
        EXPECT_EQ(store.Label(i), range[i]);
        EXPECT_EQ(store.Find(range[i]), i);
        EXPECT_EQ(store.Figures(i).sent, 3u);
        EXPECT_EQ(store.Figures(i).changes, 2u) << "answers every other pass";
        EXPECT_EQ(store.Figures(i).changePass, 3u);
    }
    // Find answers an address it does not hold with Slots(), one past the last slot. A caller has
    // to compare with that before it uses the slot.
    EXPECT_EQ(store.Find("10.0.1.2"), store.Slots());
    EXPECT_EQ(store.Echoes(), 12u);
}

// The engine refuses 255.255.255.255, so a range over the top of the
// address space skips it: it gets an unused slot, and the walk goes on at
// its distance.
TEST_F(SummaryStoreTest, SkippedAddressLeavesAnUnusedSlot) {
    for (int pass = 0; pass < 2; ++pass)
        for (const char* a : {"255.255.255.254", "0.0.0.0", "0.0.0.1"}) Echo(a, true, 1);
    ASSERT_EQ(store.Slots(), 4u);
    EXPECT_EQ(store.Addresses(), 3u);
    EXPECT_TRUE(store.Used(0));
    EXPECT_FALSE(store.Used(1)) << "255.255.255.255 was never pinged";
    EXPECT_EQ(store.Label(2), "0.0.0.0");
    EXPECT_EQ(store.Figures(3).sent, 2u);
    // Even the filter that lets everything through passes over an unused slot, so a loop over
    // Slots() that asks SummaryMatches needs no check of Used.
    EXPECT_FALSE(results::SummaryMatches(store, 1, SummaryFilter::All));
}

TEST_F(SummaryStoreTest, AddressesOutOfTheWalksOrderAreStillKeptApart) {
    const std::vector<std::string> order = {"10.0.0.5", "10.0.0.1", "10.9.0.0", "10.0.0.6", "10.0.0.1"};
    for (const auto& a : order) Echo(a, true, 2);
    EXPECT_EQ(store.Addresses(), 4u);
    EXPECT_EQ(store.Figures(store.Find("10.0.0.1")).sent, 2u);
    for (const char* a : {"10.0.0.5", "10.9.0.0", "10.0.0.6"})
        EXPECT_EQ(store.Figures(store.Find(a)).sent, 1u) << a;
    // Label and Find must be each other's inverse on every used slot, wherever the store has put
    // the address.
    for (std::size_t s = 0; s < store.Slots(); ++s) {
        if (store.Used(s)) {
            EXPECT_EQ(store.Find(store.Label(s)), s);
        }
    }
}

TEST_F(SummaryStoreTest, OtherTextsAreKeptByTheText) {
    // The first two have an address that is a plain number but carry a host as well; the others
    // are not dotted numbers as they would be written back. Number must refuse all five, and the
    // label must return the text unchanged.
    const std::vector<std::string> texts = {"10.1.2.3 [gw.example]", "192.168.1.1 [192.168.001.001]",
                                            "10.0.0.01", "1.2.3.4.5", "256.0.0.1"};
    for (const auto& t : texts) {
        Echo(t, false);
        Echo(t, true, 8);
    }
    ASSERT_EQ(store.Addresses(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t slot = store.Find(texts[i]);
        ASSERT_LT(slot, store.Slots()) << texts[i];
        EXPECT_EQ(store.Label(slot), texts[i]);
        EXPECT_EQ(store.Figures(slot).sent, 2u);
        std::uint32_t n = 0;
        EXPECT_FALSE(store.Number(slot, n));
    }
}

TEST_F(SummaryStoreTest, StatusIsTheLastRowsText) {
    Echo("10.0.0.1", false, 0, "ERROR: Destination host unreachable");
    EXPECT_EQ(store.Figures(0).status, "ERROR: Destination host unreachable");
    // Many distinct texts, as numbered forms of unknown codes would be.
    for (int i = 0; i < 500; ++i)
        Echo("10.0.0.1", false, 0, "ERROR: ICMP error #" + std::to_string(11000 + i));
    EXPECT_EQ(store.Figures(0).status, "ERROR: ICMP error #11499");
    // A text seen earlier, at i = 3, comes back after hundreds of others: the status must follow
    // the latest echo and not the text most recently added.
    Echo("10.0.0.1", false, 0, "ERROR: ICMP error #11003");
    EXPECT_EQ(store.Figures(0).status, "ERROR: ICMP error #11003");
}

TEST_F(SummaryStoreTest, TraceHoldsTheLastEchoesOldestFirst) {
    // Two addresses, so neither is the run's only one.
    for (int i = 0; i < 30; ++i) {
        Echo("10.0.0.1", i % 7 != 3, static_cast<std::uint32_t>(i));
        Echo("10.0.0.2", true, 1);
    }
    const auto trace = store.Trace(0);
    ASSERT_EQ(trace.size(), SummaryStore::kTraceLength);
    for (std::size_t k = 0; k < trace.size(); ++k) {
        // The trace's entry k is echo 30 - kTraceLength + k, so the last entry is echo 29. Each
        // turn of the loop makes two Echo calls, which is why this address's echoes lie 2000 ms
        // apart below.
        const int i = static_cast<int>(30 - SummaryStore::kTraceLength + k);
        EXPECT_EQ(trace[k].answered, i % 7 != 3) << i;
        // A lost echo has 0 as its time, just as a reply in under a millisecond would, so
        // `answered` has to be read first.
        EXPECT_EQ(trace[k].rttMs, trace[k].answered ? static_cast<std::uint32_t>(i) : 0u);
        EXPECT_EQ(trace[k].atMs, kOrigin + 2000LL * i);
    }
    // A short history comes whole.
    Echo("10.0.0.3", true, 70000);
    // The third address to come, in slot 2. Its 70000 ms is more than a trace entry holds and is
    // cut to the ceiling, though the figures keep such a time whole.
    const auto one = store.Trace(2);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].rttMs, 65534u) << "the trace's ceiling";
}

TEST_F(SummaryStoreTest, TheOnlyAddressKeepsALongTraceUntilASecondComes) {
    // A hundred echoes more than the long trace holds: the oldest hundred must have dropped out,
    // so the front is echo 100 and the back is echo n - 1.
    const std::size_t n = SummaryStore::kSoleTraceLength + 100;
    for (std::size_t i = 0; i < n; ++i) Echo("10.0.0.1", i % 10 != 0, static_cast<std::uint32_t>(i % 50));
    auto trace = store.Trace(0);
    ASSERT_EQ(trace.size(), SummaryStore::kSoleTraceLength);
    EXPECT_EQ(trace.front().atMs, kOrigin + 1000LL * 100);
    EXPECT_EQ(trace.back().atMs, kOrigin + 1000LL * static_cast<std::int64_t>(n - 1));
    EXPECT_EQ(trace.back().rttMs, (n - 1) % 50);
    const std::size_t withLong = store.MemoryBytes();

    Echo("10.0.0.2", true, 1);
    EXPECT_EQ(store.Trace(0).size(), SummaryStore::kTraceLength);
    // The drop has to be more than 4 bytes for each entry of the long trace, so merely hiding the
    // older entries while keeping their room would fail.
    EXPECT_LT(store.MemoryBytes(), withLong - SummaryStore::kSoleTraceLength * 4)
        << "the long trace is given back";
}

TEST_F(SummaryStoreTest, AtMost256BytesAnAddressAndClearGivesThemBack) {
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint32_t i = 0; i < 65536; ++i) {
            const std::string a = "127.0." + std::to_string(i >> 8) + "." + std::to_string(i & 255);
            Record(a, true, i % 3, "Received");
        }
    ASSERT_EQ(store.Addresses(), 65536u);
    EXPECT_LE(store.MemoryBytes(), 256u * 65536u);
    EXPECT_EQ(store.Figures(store.Find("127.0.255.255")).sent, 2u);
    store.Clear();
    EXPECT_EQ(store.Addresses(), 0u);
    EXPECT_EQ(store.Slots(), 0u);
    EXPECT_EQ(store.Pass(), 0u);
    // This bound is for the whole store, not for each address, so a container that kept its
    // capacity for 65536 addresses would break it.
    EXPECT_LE(store.MemoryBytes(), 64u) << "capacity released, not only emptied";
    // And it works as new afterwards.
    Echo("10.0.0.9", true, 5);
    EXPECT_EQ(store.Label(0), "10.0.0.9");
    EXPECT_EQ(store.Figures(0).sent, 1u);
}

// The trace's room grows with an address's echoes: a sweep that pings each
// address once must not pay for a full trace per address.
TEST_F(SummaryStoreTest, OnePassSweepKeepsUnder100BytesAnAddress) {
    // The heap's own count, before and after, sets the store's MemoryBytes beside what the
    // allocator handed out. It is printed and not asserted, as it also takes in whatever else was
    // allocated in between.
    const struct mallinfo2 before = ::mallinfo2();
    for (std::uint32_t i = 0; i < 65536; ++i) {
        const std::string a = "127.1." + std::to_string(i >> 8) + "." + std::to_string(i & 255);
        Record(a, i % 5 != 0, i % 7, "Received");
    }
    const struct mallinfo2 after = ::mallinfo2();
    ASSERT_EQ(store.Addresses(), 65536u);
    const std::size_t bytes = store.MemoryBytes();
    std::printf(
        "one-pass /16: %.1f bytes an address by the store, %.1f by the heap\n", bytes / 65536.0,
        static_cast<double>(after.uordblks + after.hblkhd - before.uordblks - before.hblkhd) / 65536.0);
    EXPECT_LT(bytes, 100u * 65536u);
    // 255 * 256 + 254 = 65534 is the i of this address, and it was pinged once, so its trace is
    // the single first sample.
    const auto trace = store.Trace(store.Find("127.1.255.254"));
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].rttMs, 65534u % 7);
}

// Across every growth of the ring (and the inline first sample) the trace
// holds exactly the last min(n, kTraceLength) echoes, oldest first.
TEST_F(SummaryStoreTest, TraceKeepsTheLastEchoesAsItsRoomGrows) {
    for (const int n : {1, 2, 3, 5, 9, 17, 24, 25, 100}) {
        store.Clear();
        // Clear does not touch the clock, which runs on from one n to the next, so each round's
        // times count from here and not from kOrigin.
        const std::int64_t origin = g_now;
        for (int i = 0; i < n; ++i) {
            Echo("10.0.0.1", i % 3 != 1, static_cast<std::uint32_t>(100 + i));
            Echo("10.0.0.2", true, 1);  // so that neither is the run's only address
        }
        const auto trace = store.Trace(0);
        const int kept = std::min(n, static_cast<int>(SummaryStore::kTraceLength));
        ASSERT_EQ(trace.size(), static_cast<std::size_t>(kept)) << n;
        for (int k = 0; k < kept; ++k) {
            // While n is at most kTraceLength, kept is n and i is simply k; beyond that the first
            // n - kept echoes are gone. Each time, 100 + i, belongs to one echo only, so an entry
            // out of place shows at once.
            const int i = n - kept + k;
            EXPECT_EQ(trace[k].answered, i % 3 != 1) << n << " " << i;
            EXPECT_EQ(trace[k].rttMs, trace[k].answered ? static_cast<std::uint32_t>(100 + i) : 0u) << n;
            EXPECT_EQ(trace[k].atMs, origin + 2000LL * i) << n << " " << i;
        }
        EXPECT_EQ(store.Figures(0).sent, static_cast<std::uint32_t>(n));
    }
}

// A run of many addresses keeps each one's trace to the microsecond too,
// inline (one echo) and at every room of its ring, up to 8388.607 ms; above
// that in whole milliseconds, up to the trace's ceiling.
TEST_F(SummaryStoreTest, ShortTracesKeepMicroseconds) {
    // The values stand on both sides of each limit: 8388607 is the last kept to the microsecond,
    // 8388608 the first that is not, and the last two lie above the ceiling.
    const std::uint32_t kMicros[] = {0,         1,         999,        4021,         123'456,
                                     8'388'607, 8'388'608, 70'000'999, 4'294'967'295};
    // What the trace should give back. 8388608 becomes 8388000, its fraction of a millisecond
    // gone; 70000999 is 70000 ms, over the ceiling, and becomes 65534000, as does the largest
    // 32-bit value.
    const auto expect = [](std::uint32_t us) {
        if (us < 8'388'608) return us;
        return std::min<std::uint32_t>(us / 1000, 65534) * 1000;
    };
    for (const int n : {1, 2, 3, 5, 9, 17, 24, 25, 40}) {
        store.Clear();
        for (int i = 0; i < n; ++i) {
            results::EchoResult r;
            r.address = 0x0a000001u;
            r.replied = true;
            r.answered = i % 4 != 2;
            // Nine values against a loss at every fourth echo: 9 and 4 have no common factor, so
            // the loss falls on a different value each time round.
            r.roundTripMicros = kMicros[i % std::size(kMicros)];
            if (!r.answered) r.error = "Request timed out";
            r.atMs = g_now;
            store.Record(r);
            Echo("10.0.0.2", true, 1);  // so that neither is the run's only address
        }
        const auto trace = store.Trace(0);
        const int kept = std::min(n, static_cast<int>(SummaryStore::kTraceLength));
        ASSERT_EQ(trace.size(), static_cast<std::size_t>(kept)) << n;
        for (int k = 0; k < kept; ++k) {
            const int i = n - kept + k;
            SCOPED_TRACE(std::to_string(n) + " echoes, echo " + std::to_string(i));
            ASSERT_EQ(trace[k].answered, i % 4 != 2);
            const std::uint32_t us = trace[k].answered ? expect(kMicros[i % std::size(kMicros)]) : 0;
            EXPECT_EQ(trace[k].rttMicros, us);
            EXPECT_EQ(trace[k].rttMs, us / 1000);
        }
    }
    // Still under 100 bytes an address pinged once, and the full ring small.
    store.Clear();
    for (std::uint32_t i = 0; i < 4096; ++i) {
        results::EchoResult r;
        r.address = 0x0a000000u + i;
        r.replied = r.answered = true;
        r.roundTripMicros = 1234;
        r.atMs = g_now;
        store.Record(r);
    }
    // One echo each, so this measures an address whose trace is still the inline sample.
    EXPECT_LT(store.MemoryBytes(), 100u * 4096u);
    // 29 more passes make 30 echoes an address, and the bound rises from 100 to 240 bytes for the
    // ring that has grown meanwhile.
    for (int pass = 1; pass < 30; ++pass)
        for (std::uint32_t i = 0; i < 4096; ++i) {
            results::EchoResult r;
            r.address = 0x0a000000u + i;
            r.replied = r.answered = true;
            r.roundTripMicros = 1234;
            r.atMs = g_now;
            store.Record(r);
        }
    EXPECT_LE(store.MemoryBytes(), 240u * 4096u);
    EXPECT_EQ(store.Trace(4095).back().rttMicros, 1234u);
}

// The figures own their Status: one kept across a Clear and a new run (of
// other statuses) still reads as it did.
TEST_F(SummaryStoreTest, FiguresKeptAcrossAClearStayThemselves) {
    Echo("10.0.0.1", false, 0, "ERROR: Destination host unreachable");
    // Taken by value on purpose: the checks below read it after the store it came from has been
    // cleared and filled again.
    const results::SummaryFigures kept = store.Figures(0);
    store.Clear();
    // Even numbers answer and odd ones do not; the empty status makes Echo use the timeout text,
    // so the new run's statuses differ from the one kept.
    for (int i = 0; i < 50; ++i) Echo("10.0.0." + std::to_string(i), i % 2 == 0, 3, i % 2 ? "" : "Received");
    EXPECT_EQ(kept.status, "ERROR: Destination host unreachable");
    EXPECT_EQ(kept.sent, 1u);
    EXPECT_EQ(store.Figures(0).status, "Received");
    // Numbers leaves the status empty, so whoever needs the text has to ask Figures; the other
    // figures agree between the two.
    EXPECT_EQ(store.Numbers(0).status, "") << "the numbers come without the text";
    EXPECT_EQ(store.Numbers(1).sent, store.Figures(1).sent);
}

TEST_F(SummaryStoreTest, ChangeHookFiresOnceUntilSeen) {
    int calls = 0;
    // The hook is a plain function with a context pointer, so the lambda captures nothing and
    // reaches the counter through its argument.
    store.SetOnChange([](void* c) { ++*static_cast<int*>(c); }, &calls);
    Echo("10.0.0.1", true, 1);
    Echo("10.0.0.2", true, 1);
    EXPECT_EQ(calls, 1);
    // This arms the hook again. Without it the third echo would stay silent, just as the second
    // did.
    store.MarkSeen();
    Echo("10.0.0.1", false);
    EXPECT_EQ(calls, 2);
    store.MarkSeen();
    const auto run = store.Run();
    store.Clear();
    EXPECT_EQ(calls, 3) << "a Clear is a change too";
    EXPECT_EQ(store.Run(), run + 1);
    // `calls` is a local while the store lives on in the fixture, so a hook left set would hold a
    // pointer to a variable that is gone.
    store.SetOnChange(nullptr, nullptr);
    Echo("10.0.0.1", true, 1);
    EXPECT_EQ(calls, 3);
}

// The counts the window's totals line shows, kept as echoes come, against a
// count over every address after every echo.
TEST_F(SummaryStoreTest, ChangedAndSilentCountsFollowEveryEcho) {
    for (int i = 0; i < 400; ++i) {
        const std::string a = "10.0.0." + std::to_string(i % 7);
        // A fixed pattern in place of chance: 7919 leaves 10 when divided by 11, so echoes with i
        // % 11 from 1 to 5 are lost and the others answered. With seven addresses in turn the
        // pattern falls differently on each, giving changes both ways.
        Record(a, (i * 7919 % 11) < 6, 1, "x");
        std::size_t changed = 0, silent = 0;
        for (std::size_t s = 0; s < store.Slots(); ++s) {
            changed += results::SummaryMatches(store, s, SummaryFilter::Changed);
            silent += results::SummaryMatches(store, s, SummaryFilter::NoReplyNow);
        }
        // Compared after each echo and not just at the end, so a count that goes wrong and later
        // comes right again is still caught, with the echo that did it.
        ASSERT_EQ(store.ChangedAddresses(), changed) << i;
        ASSERT_EQ(store.SilentAddresses(), silent) << i;
    }
    store.Clear();
    EXPECT_EQ(store.ChangedAddresses(), 0u);
    EXPECT_EQ(store.SilentAddresses(), 0u);
}

TEST_F(SummaryStoreTest, KeepingOffRecordsNothing) {
    store.SetKeeping(false);
    Echo("10.0.0.1", true, 1);
    EXPECT_EQ(store.Addresses(), 0u);
    EXPECT_EQ(store.Echoes(), 0u);
    // Turning it on again is enough for echoes to count from here on; the one sent meanwhile is
    // not made up for.
    store.SetKeeping(true);
    Echo("10.0.0.1", true, 1);
    EXPECT_EQ(store.Addresses(), 1u);
}

TEST_F(SummaryStoreTest, FiltersAndOrderByColumn) {
    // a: always answers (2, 4 ms); b: lost then back (9); c: answered then lost (1).
    Echo("10.0.0.1", true, 2);
    Echo("10.0.0.2", false);
    Echo("10.0.0.3", true, 1);
    Echo("10.0.0.1", true, 4);
    Echo("10.0.0.2", true, 9);
    Echo("10.0.0.3", false);
    // Labels come in slot order, which here is the order the addresses were first pinged in, so
    // the expected lists can be compared as they stand.
    auto matching = [&](SummaryFilter f) {
        std::vector<std::string> labels;
        for (std::size_t s = 0; s < store.Slots(); ++s)
            if (results::SummaryMatches(store, s, f)) labels.push_back(store.Label(s));
        return labels;
    };
    EXPECT_EQ(matching(SummaryFilter::All), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(matching(SummaryFilter::Changed), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(matching(SummaryFilter::NoReplyNow), (std::vector<std::string>{"10.0.0.3"}));
    EXPECT_EQ(store.ChangedAddresses(), 2u);
    EXPECT_EQ(store.SilentAddresses(), 1u);

    // Slots 0, 1, 2 are a, b, c. Replies are 2, 1, 1, hence 1, 0, 1; the loss is 0, 50 and 50 %.
    // By change time a has none and comes first, then b, back at 4 s, then c, lost at 5 s. An
    // address without a value sorts ahead of those that have one.
    const struct {
        int column;
        int ab, bc, ac;  // signs of compare(a, b), (b, c), (a, c)
    } orders[] = {
        {results::kColAddress, -1, -1, -1},    {results::kColSent, 0, 0, 0},
        {results::kColReplies, 1, 0, 1},       {results::kColLoss, -1, 0, -1},
        {results::kColMinRtt, -1, 1, 1},       {results::kColAvgRtt, -1, 1, 1},   // 3, 9, 1
        {results::kColMaxRtt, -1, 1, 1},       {results::kColLastRtt, -1, 1, 1},  // c has none: first
        {results::kColStatus, 0, 0, 0},                                           // below
        {results::kColChanges, -1, 0, -1},     {results::kColChangePass, -1, 0, -1},
        {results::kColChangeTime, -1, -1, -1},
    };
    for (const auto& o : orders) {
        SCOPED_TRACE(results::SummaryCaption(o.column));
        // Only the sign of a comparison counts, so SummaryCompare may return any size of number.
        auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
        // The status row in the table above only holds places; its order is checked here.
        // "Received" sorts after "ERROR: ..." by its first letter, so b compares greater than c.
        if (o.column == results::kColStatus) {
            // a and b "Received", c "ERROR: ...".
            EXPECT_EQ(sign(results::SummaryCompare(store, 0, 1, o.column)), 0);
            EXPECT_EQ(sign(results::SummaryCompare(store, 1, 2, o.column)), 1);
            continue;
        }
        EXPECT_EQ(sign(results::SummaryCompare(store, 0, 1, o.column)), o.ab);
        EXPECT_EQ(sign(results::SummaryCompare(store, 1, 2, o.column)), o.bc);
        EXPECT_EQ(sign(results::SummaryCompare(store, 0, 2, o.column)), o.ac);
    }
}

TEST_F(SummaryStoreTest, CaptionsOfTheTable) {
    std::vector<std::string> captions;
    for (int c = 0; c < results::kSummaryColumns; ++c) captions.push_back(results::SummaryCaption(c));
    // Comparing whole lists fixes the number of columns and their order as well as the words.
    EXPECT_EQ(captions, (std::vector<std::string>{"IP Address", "Sent", "Replies", "Loss %", "Min RTT",
                                                  "Avg RTT", "Max RTT", "Last RTT", "Status", "Changes",
                                                  "Last Change Pass", "Last Change Time"}));
}

}  // namespace
