// The run database on a disk that fills up or cannot be written: tiny
// tmpfs file systems in a mount namespace of the test's own. The error
// reaches the caller with the system's reason, nothing already added is
// lost to Save, and a save onto a full disk leaves the old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/stores/AtomicFile.h"
#include "results/run/RunCache.h"
#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "tests/results/run/RunTesting.h"
#include "tests/support/Files.h"
#include "tests/support/mountns/TinyFs.h"

namespace {

using run_testing::Echo;
using run_testing::Settings;

// Echoes with names that change, so that the ones kept in memory after the
// failure must keep theirs.
run::RunEcho Named(std::uint64_t i) {
    run::RunEcho e = Echo(i);
    e.name = i % 3 == 0 ? "" : i % 3 == 1 ? "localhost" : "a-name-longer-than-a-short-string.test";
    return e;
}

bool HasReason(const std::string& message, const std::string& reason) {
    return message.find(reason) != std::string::npos;
}

TEST(RunFullDisk, FullAtStart_RunIsRefusedWithTheReasonAndNoFileLeft) {
    mountns::TinyFs disk(64 * 1024);
    run_testing::CacheHome home(disk.Path());
    const std::string folder = run::RunCacheFolder();
    disk.FillLeaving(0);
    try {
        run::RunStore store(folder, Settings());
        ADD_FAILURE() << "a run began on a full disk";
    } catch (const run::ERunError& e) {
        EXPECT_TRUE(HasReason(e.what(), "No space left on device")) << e.what();
    }
    EXPECT_TRUE(run_testing::Names(folder).empty());
}

// With the usual ring, flushed now and then, the failed batch holds what
// was not written; with a ring of a few records, kept full, records wait in
// the ring behind the failed batch as well.
TEST(RunFullDisk, FullMidRun_AddRaisesTheReasonAndSaveKeepsEveryEcho) {
    struct Case {
        std::size_t capacity;
        std::uint64_t flushEvery;  // 0: never
    };
    for (const Case c : {Case{run::RunStore::kQueueCapacity, 1000}, Case{7, 0}}) {
        SCOPED_TRACE(c.capacity);
        mountns::TinyFs disk(512 * 1024);
        run_testing::CacheHome home(disk.Path());
        run_testing::TempFolder saves;
        run::RunStore store(run::RunCacheFolder(), Settings(), c.capacity);
        disk.FillLeaving(128 * 1024);
        std::string error;
        std::uint64_t i = 0;
        // A log line now and then, kept as the echoes are.
        std::vector<run::LogLine> lines;
        for (; i < 2'000'000 && error.empty(); ++i) {
            try {
                if (i % 997 == 0) {
                    lines.push_back(run::LogLine{i, "Unable to resolve line" + std::to_string(i) + ".test"});
                    store.AddLine(lines.back().text);
                }
                store.Add(Named(i));
                if (c.flushEvery != 0 && i % c.flushEvery == c.flushEvery - 1) store.Flush();
            } catch (const run::ERunError& e) {
                error = e.what();
            }
        }
        ASSERT_FALSE(error.empty()) << "the disk never filled";
        EXPECT_TRUE(HasReason(error, "No space left on device")) << error;
        EXPECT_TRUE(HasReason(error, store.Path())) << error;
        EXPECT_GT(store.Unwritten(), 0u);
        // Every echo added is in the run's file or kept beside it.
        EXPECT_EQ(static_cast<std::uint64_t>(run_testing::EchoesInFile(store.Path())) + store.Unwritten(), i);
        // Every later call says so too; nothing is taken silently.
        EXPECT_THROW(store.Flush(), run::ERunError);
        EXPECT_THROW(store.Add(Named(i)), run::ERunError);
        ++i;
        // A line raises nothing itself, and is kept.
        lines.push_back(run::LogLine{i, "Invalid host address"});
        EXPECT_NO_THROW(store.AddLine(lines.back().text));
        EXPECT_EQ(static_cast<std::uint64_t>(run_testing::EchoesInFile(store.Path())) + store.Unwritten(), i);
        EXPECT_THROW(store.Finish(Settings().startedUs + 1), run::ERunError);

        // Saved elsewhere: every echo added, the one that met the full disk
        // and those after it among them, in order, and the run's end.
        const std::string saved = saves.Path() + "/run.vantrel";
        store.SaveTo(saved);
        const run::RunFile file(saved);
        ASSERT_EQ(file.EchoCount(), i);
        EXPECT_EQ(file.Settings().endedUs, Settings().startedUs + 1);
        EXPECT_EQ(file.Lines(), lines);
        std::uint64_t n = 0;
        file.Read(0, UINT64_MAX, [&n](const run::RunEcho& e) {
            EXPECT_EQ(e, Named(n)) << "echo " << n;
            ++n;
        });
    }
}

TEST(RunFullDisk, CacheFolderReadOnly_RunIsRefusedWithTheReason) {
    mountns::TinyFs disk(64 * 1024);
    run_testing::CacheHome home(disk.Path());
    disk.MakeReadOnly();
    try {
        run::RunCacheFolder();
        ADD_FAILURE() << "a cache folder was made on a read-only file system";
    } catch (const run::ERunError& e) {
        EXPECT_TRUE(HasReason(e.what(), "Read-only file system")) << e.what();
    }
}

TEST(RunFullDisk, CacheFolderTurnsReadOnly_RunIsRefusedWithTheReason) {
    mountns::TinyFs disk(64 * 1024);
    run_testing::CacheHome home(disk.Path());
    const std::string folder = run::RunCacheFolder();
    disk.MakeReadOnly();
    try {
        run::RunStore store(folder, Settings());
        ADD_FAILURE() << "a run was kept on a read-only file system";
    } catch (const run::ERunError& e) {
        EXPECT_TRUE(HasReason(e.what(), "Read-only file system")) << e.what();
    }
}

TEST(RunFullDisk, SaveOntoAFullDisk_KeepsTheOldFileAndLeavesNothingElse) {
    run_testing::TempFolder cache;
    run_testing::CacheHome home(cache.Path());
    mountns::TinyFs disk(256 * 1024);
    const std::string target = disk.Path() + "/run.vantrel";
    {
        run::RunStore small(run::RunCacheFolder(), Settings());
        small.Add(Echo(0));
        small.SaveTo(target);
    }
    const std::string old = ReadFile(target);
    ASSERT_FALSE(old.empty());
    disk.FillLeaving(16 * 1024);

    run::RunStore big(run::RunCacheFolder(), Settings());
    for (std::uint64_t i = 0; i < 20000; ++i) big.Add(Echo(i));
    try {
        big.SaveTo(target);
        ADD_FAILURE() << "a run larger than the disk was saved";
    } catch (const stores::ESaveError& e) {
        EXPECT_TRUE(HasReason(e.what(), "No space left on device")) << e.what();
        EXPECT_TRUE(HasReason(e.what(), target)) << e.what();
    }
    EXPECT_EQ(ReadFile(target), old);
    EXPECT_EQ(run_testing::Names(disk.Path()), (std::vector<std::string>{"filler", "run.vantrel"}));
    EXPECT_EQ(run::RunFile(target).EchoCount(), 1u);
}

}  // namespace
