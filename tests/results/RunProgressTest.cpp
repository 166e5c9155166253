// The range run's progress as the summary store gives it: the pass, the
// addresses done of the pass's total and the time left at the run's pace,
// from the echoes recorded and a clock of the test's own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "results/EchoResult.h"
#include "results/SummaryStore.h"

namespace {

std::int64_t g_now = 0;
std::int64_t Now() { return g_now; }

class RunProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000;
        store.SetClock(&Now);
    }
    // One echo to the address of its place in the pass; the next comes
    // `stepMs` later.
    void Echo(int index, std::uint64_t passSize, std::int64_t stepMs = 100) {
        results::EchoResult echo;
        echo.address = 0x0A000000u + static_cast<std::uint32_t>(index % passSize + 1);  // 10.0.0.n
        echo.replied = true;
        echo.answered = true;
        echo.roundTripMicros = 1000;
        echo.pass = static_cast<std::uint32_t>(index / passSize + 1);
        echo.atMs = g_now;  // the form stamps each echo with the store's clock
        store.Record(echo);
        g_now += stepMs;
    }
    results::SummaryStore store;
};

TEST_F(RunProgressTest, NoPassSizeMeansNoProgress_AndClearForgetsIt) {
    results::SummaryStore::RunProgress p;
    EXPECT_FALSE(store.Progress(p)) << "a single-host run has no pass total";
    store.SetPassSize(4, 2);
    EXPECT_TRUE(store.Progress(p));
    store.Clear();
    EXPECT_FALSE(store.Progress(p));
}

TEST_F(RunProgressTest, PassDoneOfTotalAndTimeLeftAtThePace) {
    const struct {
        int echoes;  // recorded so far, 100 ms apart
        std::int32_t passes;
        std::uint64_t pass, done;
        std::int64_t msLeft;
    } cases[] = {
        {0, 2, 1, 0, -1},    // nothing yet: no pace
        {1, 2, 1, 1, 700},   // 7 of 8 left, at the first echo's 100 ms
        {3, 2, 1, 3, 500},   // 5 of 8 left, 100 ms each
        {4, 2, 1, 4, 400},   // a pass just finished is done, not the next begun
        {5, 2, 2, 1, 300},   // into the second pass
        {8, 2, 2, 4, 0},     // the end
        {6, -1, 2, 2, 200},  // until Stop: the time left of the pass
        {6, 0, 2, 2, 200},   // likewise for a count the run does not count down
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.echoes) + " echoes, passes " + std::to_string(c.passes));
        store.Clear();
        g_now = 1000;
        store.SetPassSize(4, c.passes);
        for (int i = 0; i < c.echoes; ++i) Echo(i, 4);
        results::SummaryStore::RunProgress p;
        ASSERT_TRUE(store.Progress(p));
        EXPECT_EQ(p.total, 4u);
        EXPECT_EQ(p.pass, c.pass);
        EXPECT_EQ(p.done, c.done);
        EXPECT_EQ(p.msLeft, c.msLeft);
    }
}

TEST_F(RunProgressTest, AnEndedRunKeepsItsProgressWithNoTimeLeft_UntilTheNextRun) {
    const struct {
        int echoes;  // before the run ends
        std::int32_t passes;
    } cases[] = {{8, 2}, {3, 2}, {6, -1}};  // its end, a Stop mid-pass, a run until Stop
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.echoes) + " echoes, passes " + std::to_string(c.passes));
        store.Clear();
        g_now = 1000;
        store.SetPassSize(4, c.passes);
        for (int i = 0; i < c.echoes; ++i) Echo(i, 4);
        results::SummaryStore::RunProgress before;
        ASSERT_TRUE(store.Progress(before));
        store.EndRun();
        results::SummaryStore::RunProgress p;
        ASSERT_TRUE(store.Progress(p));
        EXPECT_EQ(p.pass, before.pass);
        EXPECT_EQ(p.done, before.done);
        EXPECT_EQ(p.msLeft, -1) << "a run that is over has no time left";
        store.SetPassSize(4, c.passes);
        Echo(0, 4);
        ASSERT_TRUE(store.Progress(p));
        EXPECT_GE(p.msLeft, 0) << "the next run has a pace again";
    }
}

}  // namespace
