// AtomicFile against failing system calls: every write, sync, close and
// rename of a save is checked, the error gives the system's reason, the old
// file keeps its bytes and no temporary file is left. The calls are the
// real ones, except the one a case makes fail.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stores/AtomicFile.h"
#include "tests/support/Files.h"

using stores::AtomicFile;
using stores::ESaveError;

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class Folder {
public:
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-atomic-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path_ = name.data();
    }
    ~Folder() {
        for (const std::string& name : Entries()) unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Every name in the folder, hidden ones too, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path_.c_str())) {
            while (const dirent* e = readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

// The real calls, except that the `nth` call of `op` fails with `error`.
// A failing close still releases the descriptor, as close does on Linux;
// a failing write may first take part of the bytes, as on a disk that
// fills up.
class FailingCalls : public stores::SaveCalls {
public:
    FailingCalls(std::string op, int nth, int error) : op_(std::move(op)), nth_(nth), error_(error) {}

    int Count(const std::string& op) const {
        const auto i = counts_.find(op);
        return i == counts_.end() ? 0 : i->second;
    }

    int Open(const char* path, int flags, mode_t mode) override {
        if (Hit("open")) return Refuse();
        return SaveCalls::Open(path, flags, mode);
    }
    ssize_t Write(int fd, const void* bytes, std::size_t count) override {
        if (Hit("write")) return Refuse();
        // Short writes everywhere else: the loop must carry on from where
        // each one stopped.
        return SaveCalls::Write(fd, bytes, count > 4000 ? 4000 : count);
    }
    int Fsync(int fd) override {
        if (Hit("fsync")) return Refuse();
        return SaveCalls::Fsync(fd);
    }
    int Close(int fd) override {
        if (Hit("close")) {
            SaveCalls::Close(fd);
            return Refuse();
        }
        return SaveCalls::Close(fd);
    }
    int Rename(const char* from, const char* to) override {
        if (Hit("rename")) return Refuse();
        return SaveCalls::Rename(from, to);
    }

private:
    bool Hit(const std::string& op) { return ++counts_[op] == nth_ && op == op_; }
    int Refuse() {
        errno = error_;
        return -1;
    }

    std::string op_;
    int nth_;
    int error_;
    std::map<std::string, int> counts_;
};

std::string Bytes(std::size_t size) {
    std::string s;
    for (std::size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + ", new\n";
    s.resize(size);
    return s;
}

TEST(AtomicFile, EveryFailingCall_RaisesItsReasonKeepsTheOldFileAndLeavesNoTemporaryFile) {
    const struct {
        const char* op;
        int nth;
        int error;
        std::size_t size;
        const char* why;
    } cases[] = {
        {"open", 1, ENOSPC, 266, "no room for the temporary file (no inodes left)"},
        {"write", 1, ENOSPC, 266, "a small save: its only write comes at Commit"},
        {"write", 30, ENOSPC, 300 * 1024, "a large save: a write part way through"},
        {"write", 1, EFBIG, 300 * 1024, "the first piece, written while the rows are still coming"},
        {"fsync", 1, ENOSPC, 266, "space found missing only when the data goes to the disk"},
        {"fsync", 1, EIO, 300 * 1024, "the disk fails"},
        {"close", 1, EDQUOT, 266, "a network file system reports the quota at close"},
        {"close", 1, EIO, 266, "close fails after the data was synced"},
        {"rename", 1, EIO, 266, "the rename fails"},
        {"rename", 1, EBUSY, 300 * 1024, "the target is in use as a mount point"},
    };
    const std::string old = "the old report\r\n";
    for (const auto& c : cases) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(c.op) + " #" + std::to_string(c.nth) + ": " + c.why +
                         (replacing ? ", replacing a file" : ", a new file"));
            Folder folder;
            ASSERT_FALSE(folder.Path().empty());
            const std::string path = folder / "report.csv";
            if (replacing) WriteFile(path, old);
            FailingCalls calls(c.op, c.nth, c.error);
            const std::string data = Bytes(c.size);
            try {
                AtomicFile file(path, calls);
                for (std::size_t at = 0; at < data.size(); at += 1000)
                    file.Write(std::string_view(data).substr(at, 1000));
                file.Commit();
                ADD_FAILURE() << "the save reported success";
            } catch (const ESaveError& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot save \"" + path + "\": " + std::strerror(c.error));
            }
            EXPECT_EQ(calls.Count(c.op), c.nth)
                << "the failing call was not made, or the save went on after it";
            if (replacing) {
                EXPECT_EQ(ReadFile(path), old);
            } else {
                EXPECT_FALSE(Exists(path));
            }
            EXPECT_EQ(folder.Entries(),
                      replacing ? std::vector<std::string>{"report.csv"} : std::vector<std::string>{});
        }
    }
}

TEST(AtomicFile, ShortAndInterruptedWrites_StillWriteEveryByte) {
    // Interrupted before any byte was taken, then short: the loop repeats
    // and carries on.
    class Choppy : public stores::SaveCalls {
    public:
        int calls = 0;
        ssize_t Write(int fd, const void* bytes, std::size_t count) override {
            if (++calls % 3 == 0) {
                errno = EINTR;
                return -1;
            }
            return SaveCalls::Write(fd, bytes, count > 777 ? 777 : count);
        }
    } calls;
    Folder folder;
    const std::string path = folder / "log.txt";
    const std::string data = Bytes(200 * 1024);
    {
        AtomicFile file(path, calls);
        file.Write(data);
        file.Commit();
    }
    EXPECT_EQ(ReadFile(path), data);
    EXPECT_GT(calls.calls, 300);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"log.txt"});
}

TEST(AtomicFile, FolderSyncFailure_SaysTheFileIsInPlaceButMayNotLast) {
    Folder folder;
    const std::string path = folder / "report.csv";
    WriteFile(path, "old\n");
    FailingCalls calls("fsync", 2, EIO);  // the first is the file's, the second the folder's
    try {
        AtomicFile file(path, calls);
        file.Write("new\n");
        file.Commit();
        ADD_FAILURE() << "the save reported success";
    } catch (const ESaveError& e) {
        EXPECT_EQ(std::string(e.what()), "Saved \"" + path + "\", but the folder \"" + folder.Path() +
                                             "\" could not be written to the disk, so the save may not "
                                             "survive a crash: Input/output error");
    }
    EXPECT_EQ(ReadFile(path), "new\n");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"report.csv"});
}

TEST(AtomicFile, Replacement_KeepsTheOldFilesPermissions) {
    const mode_t umaskWas = umask(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0604}}) {
        SCOPED_TRACE(mode);
        Folder folder;
        const std::string path = folder / "log.txt";
        WriteFile(path, "old\n");
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        AtomicFile file(path);
        file.Write("new\n");
        file.Commit();
        EXPECT_EQ(ReadFile(path), "new\n");
        EXPECT_EQ(Mode(path), mode) << "a private log became readable, or a shared one private";
    }
    {
        Folder folder;
        umask(027);
        AtomicFile file(folder / "new.txt");
        file.Commit();
        EXPECT_EQ(Mode(folder / "new.txt"), 0640u) << "a new file is 0666 less the umask";
    }
    umask(umaskWas);
}

TEST(AtomicFile, SaveThroughALink_ReplacesTheFileItLeadsToAndKeepsTheLink) {
    Folder folder;
    WriteFile(folder / "real.txt", "old\n");
    ASSERT_EQ(symlink("real.txt", (folder / "link.txt").c_str()), 0);
    AtomicFile file(folder / "link.txt");
    file.Write("new\n");
    file.Commit();
    struct stat info {};
    ASSERT_EQ(lstat((folder / "link.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(folder / "real.txt"), "new\n");
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST(AtomicFile, UnfinishedOrSpentSave_TouchesNothing) {
    Folder folder;
    const std::string path = folder / "report.csv";
    WriteFile(path, "old\n");
    {
        AtomicFile file(path);
        file.Write(Bytes(200 * 1024));  // some of it is on the disk already
    }
    EXPECT_EQ(ReadFile(path), "old\n");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"report.csv"});

    AtomicFile file(path);
    file.Write("new\n");
    file.Commit();
    EXPECT_THROW(file.Write("more\n"), ESaveError);
    EXPECT_THROW(file.Commit(), ESaveError);
    EXPECT_EQ(ReadFile(path), "new\n");
}

}  // namespace
