// One address's echoes read from a run's file on the reader's own thread:
// while the run's writer goes on adding to it, from a saved run, and from
// files it cannot read or whose values no run can have.
#include "results/run/RunTrace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <tuple>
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
    for (std::size_t i = 0; i < echoes.size(); ++i) {
        const run::RunEcho& e = echoes[i];
        if (e.address == address && e.name.empty())
            out.push_back({e.timeUs + e.rttUs, e.rttUs, e.status, static_cast<std::int64_t>(i + 1)});
    }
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

// Takes the span asked for last; false after 10 s.
bool TakeSpan(RunTrace& trace, std::vector<RunTrace::Echo>& out, std::string& error) {
    for (int i = 0; i < 10000; ++i) {
        if (trace.TakeSpan(out, error)) return true;
        usleep(1000);
    }
    return false;
}

// A span of bins read again: the echoes of the address in it exactly, where
// they lie close together (read as a range), a pass of 40 rows apart
// (walked, a row an echo), and apart by an uneven step (walked where the
// step holds, read on from the last where it does not); a span to the
// file's end; a span asked for in place of another gives that one's.
TEST_F(RunTraceTest, Span_GivesEveryEchoOfTheAddressInItsBins) {
    const run::RunSettings settings = run_testing::Settings();
    constexpr std::uint32_t kA = 0x0A0000AA;
    const struct {
        const char* what;
        std::function<bool(std::uint64_t)> ofA;  // whether row i is the address's
        bool walked;
    } cases[] = {
        {"every row", [](std::uint64_t) { return true; }, false},
        {"every 40th row", [](std::uint64_t i) { return i % 40 == 7; }, true},
        {"every 40th, some a row late", [](std::uint64_t i) { return i % 40 == ((i / 40) % 5 == 2 ? 8 : 7); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run_testing::TempFolder temp;
        run::RunStore store(temp.Path(), settings);
        std::vector<run::RunEcho> echoes;
        for (std::uint64_t i = 0; i < 4000; ++i) {
            run::RunEcho e = run_testing::Echo(i, settings);
            if (c.ofA(i)) e.address = kA;
            echoes.push_back(e);
            store.Add(e);
        }
        store.Flush();
        const std::vector<RunTrace::Echo> all = Of(echoes, kA);
        // Bins of 4 echoes, as a series of the address would keep them.
        std::vector<RunTrace::SpanBin> bins;
        for (std::size_t i = 0; i < all.size(); i += 4)
            bins.push_back(
                {all[i].seq, static_cast<std::uint32_t>(std::min<std::size_t>(4, all.size() - i))});
        ASSERT_GT(bins.size(), 12u);
        const auto span = [&](std::size_t first, std::size_t end) {
            std::vector<RunTrace::SpanBin> part(bins.begin() + static_cast<std::ptrdiff_t>(first),
                                                bins.begin() + static_cast<std::ptrdiff_t>(end));
            const std::int64_t last = end < bins.size() ? bins[end].firstSeq - 1 : all.back().seq;
            std::vector<RunTrace::Echo> want;
            for (const auto& e : all)
                if (e.seq >= part.front().firstSeq && e.seq <= last) want.push_back(e);
            return std::make_tuple(part, last, want);
        };
        RunTrace trace(store.Path(), true, kA, "");
        for (const auto& [first, end] :
             {std::pair<std::size_t, std::size_t>{3, 9}, {bins.size() - 4, bins.size()}}) {
            auto [part, last, want] = span(first, end);
            trace.ReadSpan(std::get<0>(span(0, 2)), bins[2].firstSeq - 1);  // replaced at once
            trace.ReadSpan(part, last);
            std::vector<RunTrace::Echo> read;
            std::string error;
            ASSERT_TRUE(TakeSpan(trace, read, error));
            EXPECT_EQ(error, "");
            EXPECT_EQ(read, want);
            // Walked, it reads far fewer rows than the span holds.
            if (c.walked)
                EXPECT_LE(trace.SpanRows(), 2 * want.size() + 40 * part.size());
            else
                EXPECT_EQ(trace.SpanRows(), static_cast<std::uint64_t>(last - part.front().firstSeq + 1));
        }
        // Asked for nothing, it gives nothing.
        trace.ReadSpan({}, 0);
        std::vector<RunTrace::Echo> none;
        std::string error;
        EXPECT_FALSE(trace.TakeSpan(none, error));
    }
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
