// One address's echoes read from a run's file on the reader's own thread:
// while the run's writer goes on adding to it, from a saved run, and from
// files it cannot read or whose values no run can have.
#include "results/run/RunTrace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "results/run/RunStore.h"
#include "tests/results/run/RunTesting.h"

namespace {

using run::RunTrace;

// Takes from `trace` until it is at the end of what is there and holds at
// least `least` echoes, or stopped on a failure; false after 10 s.
bool TakeUntil(RunTrace& trace, std::vector<RunTrace::Echo>& out, RunTrace::Reach& reach, std::size_t least) {
    for (int i = 0; i < 10000; ++i) {
        trace.Take(out, reach);
        if (!reach.error.empty() || (!reach.reading && out.size() >= least)) return true;
        usleep(1000);
    }
    return false;
}

std::vector<RunTrace::Echo> Of(const std::vector<run::RunEcho>& echoes, std::uint32_t address) {
    std::vector<RunTrace::Echo> out;
    for (const auto& e : echoes)
        if (e.address == address && e.name.empty()) out.push_back({e.timeUs + e.rttUs, e.rttUs, e.status});
    return out;
}

class RunTraceTest : public ::testing::Test {
protected:
    run_testing::TempFolder temp_;
};

// Read while the writer adds: more echoes than one step of the reader, in
// batches, each address's come in order, none twice, none left out.
TEST_F(RunTraceTest, LiveFile_ReadWhileTheWriterAdds_EveryEchoOfTheAddressOnce) {
    const run::RunSettings settings = run_testing::Settings();
    run::RunStore store(temp_.Path(), settings);
    std::vector<run::RunEcho> echoes;
    const auto add = [&](std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) {
            echoes.push_back(run_testing::Echo(echoes.size(), settings));
            store.Add(echoes.back());
        }
    };
    add(1000);
    store.Flush();
    RunTrace trace(store.Path(), true, 0x0A000003, "");
    std::vector<RunTrace::Echo> read;
    RunTrace::Reach reach;
    for (int batch = 0; batch < 10; ++batch) add(30000);  // while it reads
    store.Flush();
    const auto expected = Of(echoes, 0x0A000003);
    ASSERT_GT(expected.size(), static_cast<std::size_t>(RunTrace::kStep) / 9);
    ASSERT_TRUE(TakeUntil(trace, read, reach, expected.size()));
    EXPECT_EQ(reach.error, "");
    EXPECT_EQ(read, expected);
    EXPECT_EQ(reach.echoesSeen, echoes.size());
    EXPECT_EQ(reach.upToUs, echoes.back().timeUs);

    // Saved: the same, read once to its end.
    store.SaveTo(temp_.Path() + "/run.vantrel");
    RunTrace saved(temp_.Path() + "/run.vantrel", false, 0x0A000003, "");
    std::vector<RunTrace::Echo> again;
    ASSERT_TRUE(TakeUntil(saved, again, reach, expected.size()));
    EXPECT_EQ(again, expected);
}

// A file it cannot open, and values no run can have: it stops with a
// reason and hands over nothing past them.
TEST_F(RunTraceTest, MissingOrHostileFile_StopsWithAReason) {
    const run::RunSettings settings = run_testing::Settings();
    const std::string path = temp_.Path() + "/run.vantrel";
    {
        run::RunStore store(temp_.Path(), settings);
        for (std::uint64_t i = 0; i < 90; ++i) store.Add(run_testing::Echo(i, settings));
        store.SaveTo(path);
    }
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        {"a missing file", nullptr},
        {"a negative status", "UPDATE echo SET status = -5 WHERE seq = 46"},
        {"a round trip past the longest", "UPDATE echo SET rtt_us = 4294967295001 WHERE seq = 46"},
        {"no settings", "DELETE FROM run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = temp_.Path() + "/case.vantrel";
        std::filesystem::copy_file(path, file, std::filesystem::copy_options::overwrite_existing);
        if (c.sql) run_testing::Edit(file, c.sql);
        RunTrace trace(c.sql ? file : temp_.Path() + "/none.vantrel", false, 0x0A000001, "");
        std::vector<RunTrace::Echo> read;
        RunTrace::Reach reach;
        ASSERT_TRUE(TakeUntil(trace, read, reach, 0));
        EXPECT_NE(reach.error, "");
        EXPECT_FALSE(reach.reading);
        EXPECT_TRUE(read.empty());
    }
}

}  // namespace
