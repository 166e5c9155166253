// The run database without the window: what goes in comes back out of a
// saved file, the run's file lives in a cache folder of the user's own and
// goes with the run, and Save replaces its target in one step.
#include "results/run/RunStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <vector>

#include "platform/stores/AtomicFile.h"
#include "results/run/RunCache.h"
#include "results/run/RunFile.h"
#include "tests/results/run/RunTesting.h"
#include "tests/support/Files.h"
#include "tests/support/WithoutDacOverride.h"

namespace {

using run::RunEcho;
using run::RunFile;
using run::RunStore;
using run_testing::Echo;
using run_testing::Settings;

std::vector<RunEcho> ReadAll(const RunFile& file) {
    std::vector<RunEcho> out;
    file.Read(0, UINT64_MAX, [&out](const RunEcho& e) { out.push_back(e); });
    return out;
}

class RunStoreTest : public ::testing::Test {
protected:
    run_testing::TempFolder temp_;
    run_testing::CacheHome home_{temp_.Path() + "/cache"};
    std::string folder_ = run::RunCacheFolder();
    std::string Saved(const char* name = "run.vantrel") const { return temp_.Path() + "/" + name; }
};

// Every status the engine reports, names and texts that are not plain
// ASCII or that look like SQL, the widest numbers: each comes back as it
// went in, in the order it went in.
TEST_F(RunStoreTest, SaveThenOpen_EveryStatusNameAndPass_ComeBackUnchanged) {
    const std::uint32_t statuses[] = {0,     11002, 11003, 11004, 11005, 11006, 11008, 11009,
                                      11010, 11012, 11013, 11014, 11015, 11016, 11018, 11050};
    const std::string names[] = {"",
                                 "localhost",
                                 "host.example.test",
                                 "x'); DROP TABLE echo; --",  // SQL in a text is a text
                                 "\"quoted\", with commas",
                                 "\xc3\xa9t\xc3\xa9.test",  // été
                                 std::string(2000, 'a')};
    run::RunSettings settings = Settings();
    settings.start = "'; DELETE FROM run; --";
    settings.end = "";
    settings.repeatCount = -1;
    std::vector<RunEcho> in;
    std::uint64_t i = 0;
    for (std::uint32_t status : statuses)
        for (const std::string& name : names) {
            RunEcho e = Echo(i++, settings);
            e.status = status;
            e.name = name;
            in.push_back(e);
        }
    RunEcho widest = Echo(i++, settings);
    widest.address = 0xFFFFFFFF;
    widest.rttUs = run::limits::kRtt;
    widest.ttl = 255;
    widest.tos = 255;
    widest.replySize = 65535;
    widest.pass = run::limits::kPass;
    widest.endMs = run::limits::kEnd;
    in.push_back(widest);
    RunEcho earliest = Echo(i++, settings);
    earliest.timeUs = settings.startedUs - 5;  // a clock set back during the run
    earliest.address = 0;
    in.push_back(earliest);

    {
        RunStore store(folder_, settings);
        for (const RunEcho& e : in) store.Add(e);
        store.Finish(settings.startedUs + 123456789);
        store.SaveTo(Saved());
    }
    const RunFile file(Saved());
    settings.endedUs = settings.startedUs + 123456789;
    EXPECT_EQ(file.Settings(), settings);
    ASSERT_EQ(file.EchoCount(), in.size());
    EXPECT_EQ(ReadAll(file), in);
    // A window of the run: from its 10th echo, 5 of them.
    std::vector<RunEcho> part;
    file.Read(10, 5, [&part](const RunEcho& e) { part.push_back(e); });
    EXPECT_EQ(part, std::vector<RunEcho>(in.begin() + 10, in.begin() + 15));
}

// Save Run while the run goes on: the file holds what was added so far and
// no end; a second save replaces it with the longer run.
TEST_F(RunStoreTest, SaveUnderWay_HoldsTheEchoesSoFarAndNoEnd) {
    RunStore store(folder_, Settings());
    for (std::uint64_t i = 0; i < 1000; ++i) store.Add(Echo(i));
    store.SaveTo(Saved());
    {
        const RunFile file(Saved());
        EXPECT_EQ(file.EchoCount(), 1000u);
        EXPECT_FALSE(file.Settings().endedUs.has_value());
    }
    for (std::uint64_t i = 1000; i < 30000; ++i) store.Add(Echo(i));
    store.SaveTo(Saved());
    const RunFile file(Saved());
    EXPECT_EQ(file.EchoCount(), 30000u);
    std::vector<RunEcho> last;
    file.Read(29999, 10, [&last](const RunEcho& e) { last.push_back(e); });
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], Echo(29999));
}

// Names met in turn, again and again, long and short: each echo must come
// back with its own.
RunEcho Named(std::uint64_t i) {
    static const std::string names[] = {"", "localhost", "a-name-longer-than-a-short-string.test", "b.test"};
    RunEcho e = Echo(i);
    e.name = names[(i * 7 + i / 3) % std::size(names)];
    return e;
}

// Rings of one record, of a few that wrap around many times, of the usual
// size, and one that must grow past its first size to a bound that is not a
// power of two (the caller outruns the writer): every Add may wait for the
// writer, and every echo comes back in order with its name.
TEST(RunStoreQueue, SmallOrGrowingRing_AddWaitsAndLosesNothingOutOfOrder) {
    struct Case {
        std::size_t capacity;
        std::uint64_t echoes;
    };
    for (const Case c :
         {Case{1, 5000}, Case{7, 5000}, Case{RunStore::kQueueCapacity, 5000}, Case{20000, 100000}}) {
        SCOPED_TRACE(c.capacity);
        run_testing::TempFolder temp;
        run_testing::CacheHome home(temp.Path() + "/cache");
        std::vector<RunEcho> in;
        {
            RunStore store(run::RunCacheFolder(), Settings(), c.capacity);
            for (std::uint64_t i = 0; i < c.echoes; ++i) {
                in.push_back(Named(i));
                store.Add(in.back());
            }
            store.Flush();
            store.SaveTo(temp.Path() + "/run.vantrel");
        }
        const std::vector<RunEcho> out = ReadAll(RunFile(temp.Path() + "/run.vantrel"));
        ASSERT_EQ(out.size(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << "echo " << i;
    }
}

bool WaitForEchoes(const std::string& path, std::int64_t n) {
    for (int i = 0; i < 10000; ++i) {
        if (run_testing::EchoesInFile(path) == n) return true;
        usleep(1000);
    }
    return false;
}

// The writer sleeps once it has nothing to write: an echo added then must
// wake it, with no Flush to do so, each time it went idle.
TEST_F(RunStoreTest, EchoAfterTheWriterIdles_ReachesTheFileWithoutFlush) {
    RunStore store(folder_, Settings());
    for (std::uint64_t i = 1; i <= 3; ++i) {
        store.Add(Named(i - 1));
        EXPECT_TRUE(WaitForEchoes(store.Path(), static_cast<std::int64_t>(i))) << "echo " << i;
    }
}

// The saved file is one file, readable without its folder being writable
// and without a journal or WAL beside it.
TEST_F(RunStoreTest, SavedRun_IsOneFileInRollbackMode) {
    {
        RunStore store(folder_, Settings());
        for (std::uint64_t i = 0; i < 100; ++i) store.Add(Echo(i));
        store.SaveTo(Saved());
    }
    EXPECT_EQ(run_testing::Names(temp_.Path()), (std::vector<std::string>{"cache", "run.vantrel"}));
    const std::string bytes = ReadFile(Saved());
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_EQ(bytes[18], 1) << "the file would need a WAL beside it";
    EXPECT_EQ(bytes[19], 1);
}

// The run's own file: in the cache folder, the user's alone, gone with the
// run, and nothing else left there.
TEST_F(RunStoreTest, RunFile_IsPrivateAndRemovedWithTheRun) {
    struct stat info {};
    ASSERT_EQ(stat(folder_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(folder_, temp_.Path() + "/cache/vantrel");
    std::string path;
    {
        RunStore store(folder_, Settings());
        store.Add(Echo(0));
        store.Flush();
        path = store.Path();
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(path.rfind(folder_ + "/run-" + std::to_string(getpid()) + "-", 0), 0u) << path;
        for (const std::string& name : run_testing::Names(folder_)) {
            ASSERT_EQ(stat((folder_ + "/" + name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 077, 0u) << name << " is open to others";
        }
    }
    EXPECT_TRUE(run_testing::Names(folder_).empty());
}

// The folder: XDG_CACHE_HOME when absolute, else ~/.cache; a folder open
// to others is closed; a link in its place is refused.
TEST_F(RunStoreTest, CacheFolder_FollowsXdgAndRefusesALink) {
    const std::string home = temp_.Path() + "/home";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
    EXPECT_EQ(run::RunCacheFolder(), home + "/.cache/vantrel");
    struct stat info {};
    ASSERT_EQ(stat((home + "/.cache").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string other = temp_.Path() + "/other";
    std::filesystem::create_directories(other + "/vantrel");
    chmod((other + "/vantrel").c_str(), 0755);
    setenv("XDG_CACHE_HOME", other.c_str(), 1);
    EXPECT_EQ(run::RunCacheFolder(), other + "/vantrel");
    ASSERT_EQ(stat((other + "/vantrel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string linked = temp_.Path() + "/linked";
    std::filesystem::create_directories(linked);
    std::filesystem::create_directory_symlink(other + "/vantrel", linked + "/vantrel");
    setenv("XDG_CACHE_HOME", linked.c_str(), 1);
    try {
        run::RunCacheFolder();
        ADD_FAILURE() << "a link was taken for the cache folder";
    } catch (const run::ERunError& e) {
        EXPECT_NE(std::string(e.what()).find("symbolic link"), std::string::npos) << e.what();
    }
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

// A folder without write permission refuses the run's file (root too,
// without the capability that lets it write there regardless).
TEST_F(RunStoreTest, CacheFolderNotWritable_ErrorGivesTheSystemsReason) {
    const WithoutDacOverride readOnlyForRootToo;
    chmod(folder_.c_str(), 0500);
    try {
        RunStore store(folder_, Settings());
        ADD_FAILURE() << "a run was kept in a folder that cannot be written";
    } catch (const run::ERunError& e) {
        EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
    }
    chmod(folder_.c_str(), 0700);
    EXPECT_TRUE(run_testing::Names(folder_).empty());
}

// A failed save (here: into a folder that is not there) raises the save
// error with the reason and leaves the old file of the same name alone.
TEST_F(RunStoreTest, SaveFails_OldFileKeptAndReasonGiven) {
    RunStore store(folder_, Settings());
    store.Add(Echo(0));
    try {
        store.SaveTo(temp_.Path() + "/missing/run.vantrel");
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const stores::ESaveError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    WriteFile(Saved(), "old");
    std::filesystem::create_directory(Saved("folder.vantrel"));
    EXPECT_THROW(store.SaveTo(Saved("folder.vantrel")), stores::ESaveError);
    EXPECT_EQ(ReadFile(Saved()), "old");
    EXPECT_EQ(run_testing::Names(temp_.Path()),
              (std::vector<std::string>{"cache", "folder.vantrel", "run.vantrel"}));
}

// Values no run can have are refused before they reach the file.
TEST_F(RunStoreTest, AddOutOfRange_IsRefused) {
    RunStore store(folder_, Settings());
    RunEcho e = Echo(0);
    e.rttUs = -1;
    EXPECT_THROW(store.Add(e), rtl::ERangeError);
    e = Echo(0);
    e.pass = 0;
    EXPECT_THROW(store.Add(e), rtl::ERangeError);
    for (const std::int64_t end : {std::int64_t{-1}, run::limits::kEnd + 1}) {
        e = Echo(0);
        e.endMs = end;
        EXPECT_THROW(store.Add(e), rtl::ERangeError) << end;
    }
    e = Echo(0);
    e.name = std::string(run::limits::kText + 1, 'n');
    EXPECT_THROW(store.Add(e), rtl::ERangeError);
    e.name = "tab\there";  // a text the file would be refused for
    EXPECT_THROW(store.Add(e), rtl::ERangeError);
    EXPECT_THROW(store.Add(e), rtl::ERangeError) << "a name refused once is taken the next time";
    // The longest round trip an echo can report is kept.
    e = Echo(0);
    e.rttUs = std::int64_t{4294967295} * 1000;
    EXPECT_NO_THROW(store.Add(e));
    EXPECT_EQ(store.Added(), 1u);
}

// The log's lines that are not an echo's, before the first echo, several
// after one, across the writer's batches (a ring of a few records that
// wraps many times) and after the last: each comes back after as many
// echoes as had been added, in order, in a save under way and after it.
TEST_F(RunStoreTest, LogLines_ComeBackInTheirPlacesAmongTheEchoes) {
    for (const std::size_t capacity : {std::size_t{3}, RunStore::kQueueCapacity}) {
        SCOPED_TRACE(capacity);
        RunStore store(folder_, Settings(), capacity);
        std::vector<run::LogLine> want;
        const auto line = [&](std::string text) {
            want.push_back(run::LogLine{store.Added(), text});
            store.AddLine(text);
        };
        line("Unknown Host 'x'); DROP TABLE log_line; --'");
        for (std::uint64_t i = 0; i < 20000; ++i) {
            if (i % 4999 == 7) {
                line("Unable to resolve \xc3\xa9t\xc3\xa9.test");
                line("Invalid host address");
            }
            store.Add(Echo(i));
            if (i == 10) store.SaveTo(Saved("under-way.vantrel"));
        }
        line(std::string(run::limits::kText, 'n') + " (the longest field, with words around it)");
        // Refused: not taken, and the next line is.
        EXPECT_THROW(store.AddLine("tab\there"), rtl::ERangeError);
        EXPECT_THROW(store.AddLine(std::string(run::limits::kLine + 1, 'n')), rtl::ERangeError);
        line("");
        store.Finish(Settings().startedUs + 1);
        store.SaveTo(Saved());
        EXPECT_EQ(store.Unwritten(), 0u);

        const RunFile underWay(Saved("under-way.vantrel"));
        EXPECT_EQ(underWay.EchoCount(), 11u);
        EXPECT_EQ(underWay.Lines(), std::vector<run::LogLine>(want.begin(), want.begin() + 3));
        const RunFile file(Saved());
        EXPECT_EQ(file.EchoCount(), 20000u);
        EXPECT_EQ(file.Lines(), want);
        EXPECT_EQ(ReadAll(file).size(), 20000u);
    }
}

}  // namespace
