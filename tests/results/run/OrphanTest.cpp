// Run files left by a program that died: the next start removes them, and
// only them. A program killed with SIGKILL in the middle of a run leaves its
// file (and its WAL) behind; one still alive, this process's own run, a run
// whose owner holds its lock from elsewhere, saved runs and files of other
// names stay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "results/run/RunCache.h"
#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "tests/results/run/RunTesting.h"
#include "tests/support/Files.h"

namespace {

// A running run_orphan_helper: its pid and its run file's path.
struct Helper {
    pid_t pid = -1;
    std::string path;
};

Helper StartHelper(const std::string& folder) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execl(VANTREL_ORPHAN_HELPER, VANTREL_ORPHAN_HELPER, folder.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    return {pid, line};
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(OrphanRuns, KilledMidRun_NextStartRemovesItsFilesAndKeepsTheRest) {
    run_testing::TempFolder temp;
    run_testing::CacheHome home(temp.Path() + "/cache");
    const std::string folder = run::RunCacheFolder();

    Helper killed = StartHelper(folder);
    Helper alive = StartHelper(folder);
    ASSERT_FALSE(killed.path.empty());
    ASSERT_FALSE(alive.path.empty());
    ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(killed.pid, &status, 0), killed.pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(Exists(killed.path));
    ASSERT_TRUE(Exists(killed.path + "-wal")) << "the kill came before the run's writes";

    // This process's own run.
    run::RunStore mine(folder, run_testing::Settings());
    mine.Add(run_testing::Echo(0));
    mine.Flush();
    // A run of a dead id whose lock someone holds: a process of another PID
    // namespace sharing the folder.
    const std::string elsewhere = folder + "/run-" + std::to_string(killed.pid) + "-1-abcdef.db";
    const int lock = open(elsewhere.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    // A saved run in the folder and files of other names.
    mine.SaveTo(folder + "/saved.vantrel");
    const std::string savedBytes = ReadFile(folder + "/saved.vantrel");
    const std::string other = folder + "/run-" + std::to_string(killed.pid) + "-1-abcdef.db.bak";
    WriteFile(other, "mine");
    WriteFile(folder + "/notes.txt", "mine");
    // And a saved run elsewhere.
    mine.SaveTo(temp.Path() + "/saved.vantrel");

    EXPECT_EQ(run::RemoveOrphanRuns(folder), 1u);
    EXPECT_FALSE(Exists(killed.path));
    EXPECT_FALSE(Exists(killed.path + "-wal"));
    EXPECT_FALSE(Exists(killed.path + "-shm"));
    EXPECT_TRUE(Exists(alive.path));
    EXPECT_TRUE(Exists(mine.Path()));
    EXPECT_TRUE(Exists(elsewhere));
    EXPECT_TRUE(Exists(other));
    EXPECT_TRUE(Exists(folder + "/notes.txt"));
    EXPECT_EQ(ReadFile(folder + "/saved.vantrel"), savedBytes);
    EXPECT_EQ(run::RunFile(temp.Path() + "/saved.vantrel").EchoCount(), 1u);

    // Our own run is still written to after the clean-up.
    mine.Add(run_testing::Echo(1));
    EXPECT_NO_THROW(mine.Flush());

    // Once its lock goes, the run of a dead id is an orphan too.
    close(lock);
    EXPECT_EQ(run::RemoveOrphanRuns(folder), 1u);
    EXPECT_FALSE(Exists(elsewhere));

    kill(alive.pid, SIGKILL);
    waitpid(alive.pid, &status, 0);
    EXPECT_EQ(run::RemoveOrphanRuns(folder), 1u);
    EXPECT_FALSE(Exists(alive.path));
    EXPECT_TRUE(Exists(mine.Path()));
}

}  // namespace
