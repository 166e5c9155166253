// AtomicFile against failing system calls: every write, sync, close and
// rename of a save is checked, the error gives the system's reason, the old
// file keeps its bytes and no temporary file is left. The calls are the
// real ones, except the one a case makes fail.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/stores/AtomicFile.h"
#include "tests/support/Files.h"
#include "tests/support/netns/Unprivileged.h"

using stores::AtomicFile;
using stores::ESaveError;

namespace {

// lstat looks at the name itself, so a link that leads nowhere still counts as existing.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. stat
// follows links, so for a link this is the mode of the file behind it.
mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A fresh folder for one case, removed with its files at the end of the scope. The clean-up does
// not go into subfolders: unlink fails on them and then rmdir does too, so a test that makes some
// must remove them first. If the folder could not be made, Path() is empty.
class Folder {
public:
    Folder() {
        const char* tmp = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-atomic-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer that
        // ends in a null.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path_ = name.data();
    }
    ~Folder() {
        for (const std::string& name : Entries()) unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    // A copy would remove the folder while the other object still uses it.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Every name in the folder, hidden ones too, sorted.
    std::vector<std::string> Entries() const { return EntriesOf(path_); }
    // Static, so that subfolders can be listed as well. A folder that cannot be opened gives an
    // empty list. Sorting is needed because readdir promises no order, and the tests compare whole
    // lists.
    static std::vector<std::string> EntriesOf(const std::string& path) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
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
    // `nth` counts from 1 and only calls of the same `op`: "fsync", 2 lets the first sync through
    // and fails the second.
    FailingCalls(std::string op, int nth, int error) : op_(std::move(op)), nth_(nth), error_(error) {}

    // Refused calls count too. An operation that was never called gives 0.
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
            // The real close comes first and Refuse() sets errno after it, so the caller sees the
            // chosen error and not one from this call.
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
    // The count goes up before the name is compared, so every operation is counted, not only the
    // failing one. Since the number has to match exactly, one call fails and later calls of the
    // same operation go through again.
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

// The lines are numbered, so a lost, repeated or swapped piece shows up in a comparison. The text
// is cut at exactly `size`, often in the middle of a line.
std::string Bytes(std::size_t size) {
    std::string s;
    for (std::size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + ", new\n";
    s.resize(size);
    return s;
}

TEST(AtomicFile, EveryFailingCall_RaisesItsReasonKeepsTheOldFileAndLeavesNoTemporaryFile) {
    // The two sizes take different paths: 266 bytes reach the disk in a single write at Commit,
    // while 300 * 1024 = 307200 bytes need at least 77 writes of up to 4000, so the 30th falls in
    // the middle of the data.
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
            // Declared outside the try block, so it outlives the AtomicFile that uses it and its
            // counts can still be read afterwards.
            FailingCalls calls(c.op, c.nth, c.error);
            const std::string data = Bytes(c.size);
            // The error may come from the constructor, a Write or the Commit, depending on the
            // case. By the time the handler runs, `file` has been destroyed, so the checks below
            // see the folder after its clean-up.
            try {
                AtomicFile file(path, calls);
                // 307200 bytes make 308 pieces, the last of 200; substr shortens the last piece,
                // and 266 bytes are one short piece.
                for (std::size_t at = 0; at < data.size(); at += 1000)
                    file.Write(std::string_view(data).substr(at, 1000));
                file.Commit();
                ADD_FAILURE() << "the save reported success";
            } catch (const ESaveError& e) {
                // The reason must be that of the failing call, not one left behind by closing or
                // removing the temporary file afterwards.
                EXPECT_EQ(std::string(e.what()), "Cannot save \"" + path + "\": " + std::strerror(c.error));
            }
            // For close, a count of 2 would mean that the descriptor was closed again after the
            // failure, when its number may already belong to another file.
            EXPECT_EQ(calls.Count(c.op), c.nth)
                << "the failing call was not made, or the save went on after it";
            if (replacing) {
                EXPECT_EQ(ReadFile(path), old);
            } else {
                EXPECT_FALSE(Exists(path));
            }
            // The list includes hidden names, so a temporary file would show up whatever it is
            // called.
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
            // Two writes take up to 777 bytes each, then the third is interrupted with nothing
            // taken, and so on.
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
    // 204800 bytes in pieces of 777 need at least 264 successful writes. With an interruption
    // after every second one, that makes at least 395 calls, so passing 300 shows that interrupted
    // writes were repeated.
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
        // This error comes after the rename, so it has its own wording: unlike with the other
        // failures, the new bytes are already under the name and the old ones are gone.
        EXPECT_EQ(std::string(e.what()), "Saved \"" + path + "\", but the folder \"" + folder.Path() +
                                             "\" could not be written to the disk, so the save may not "
                                             "survive a crash: Input/output error");
    }
    EXPECT_EQ(ReadFile(path), "new\n");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"report.csv"});
}

TEST(AtomicFile, Replacement_KeepsTheOldFilesPermissions) {
    // The umask belongs to the whole process, so it is set to a known value here and put back at
    // the end.
    const mode_t umaskWas = umask(022);
    // 0664 is the telling case: a umask of 022 would cut it to 0644, so it survives only if the
    // mode is set without the umask.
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
        // Commit without any Write still creates the file, empty. Its mode is 0666 without the
        // bits of 027, which is 0640.
        file.Commit();
        EXPECT_EQ(Mode(folder / "new.txt"), 0640u) << "a new file is 0666 less the umask";
    }
    umask(umaskWas);
}

TEST(AtomicFile, SaveThroughALink_ReplacesTheFileItLeadsToAndKeepsTheLink) {
    Folder folder;
    WriteFile(folder / "real.txt", "old\n");
    // The target is relative, so it has to be looked up from the link's folder and not from the
    // working directory.
    ASSERT_EQ(symlink("real.txt", (folder / "link.txt").c_str()), 0);
    AtomicFile file(folder / "link.txt");
    file.Write("new\n");
    file.Commit();
    struct stat info {};
    // stat would follow the link and report a regular file even if the link were still there.
    ASSERT_EQ(lstat((folder / "link.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(folder / "real.txt"), "new\n");
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST(AtomicFile, TemporaryFile_StaysPrivateUntilJustBeforeTheRename) {
    // Another user who opens the temporary file while it is written (its
    // name is in a folder they can list) must find it closed to them.
    class Watching : public stores::SaveCalls {
    public:
        std::vector<mode_t> whileWritten;
        mode_t atRename = 0;
        ssize_t Write(int fd, const void* bytes, std::size_t count) override {
            struct stat info {};
            // Asks through the descriptor, so the name of the temporary file need not be known.
            fstat(fd, &info);
            whileWritten.push_back(info.st_mode & 07777);
            return SaveCalls::Write(fd, bytes, count);
        }
        int Rename(const char* from, const char* to) override {
            // Read before the real rename, after which the temporary name no longer exists.
            atRename = Mode(from);
            return SaveCalls::Rename(from, to);
        }
    };
    const mode_t umaskWas = umask(022);
    // Both cases end at 0644 by different ways: the replacement takes it from the old file, the
    // new file gets 0666 less the umask 022.
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a 0644 file" : "a new file");
        Folder folder;
        const std::string path = folder / "report.csv";
        if (replacing) {
            WriteFile(path, "old\n");
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        }
        Watching calls;
        AtomicFile file(path, calls);
        file.Write(Bytes(300 * 1024));
        file.Commit();
        // Without this the loop below would pass on an empty list.
        ASSERT_FALSE(calls.whileWritten.empty());
        for (const mode_t mode : calls.whileWritten) EXPECT_EQ(mode, 0600u) << "readable while written";
        EXPECT_EQ(calls.atRename, 0644u);
        EXPECT_EQ(Mode(path), 0644u);
    }
    umask(umaskWas);
}

// Two users and a third who owns the shared folder, as on a machine's /tmp.
constexpr uid_t kUser = 65531;   // the one who saves
constexpr uid_t kOther = 65532;  // plants links where anyone may
constexpr uid_t kFolderOwner = 65533;

// Maps kUser (as 0) into the user namespace that process `pid` has just
// made, and nothing else: every other owner shows there as the overflow
// uid. Only a process outside may write another uid's map.
std::string MapOnlyTheUser(pid_t pid) {
    // The fields are the first id inside, the first id outside and how many: "0 65531 1" makes the
    // user root inside and maps no one else.
    const std::string map = "0 " + std::to_string(kUser) + " 1\n";
    const std::string proc = "/proc/" + std::to_string(pid);
    // The order matters: the kernel refuses to deny setgroups once gid_map is written. The same
    // text serves both maps, as the user's group has the same number as the user.
    for (const char* name : {"/uid_map", "/setgroups", "/gid_map"}) {
        const std::string text = std::strcmp(name, "/setgroups") == 0 ? "deny\n" : map;
        const int fd = open((proc + name).c_str(), O_WRONLY | O_CLOEXEC);
        // The kernel takes a map in one write only, so a short count is a failure and is not
        // continued.
        const bool written =
            fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // Kept before close, which could change errno. If the open failed, this is its reason.
        const int error = errno;
        if (fd >= 0) close(fd);
        if (!written) return "writing " + proc + name + ": " + std::strerror(error);
    }
    return {};
}

// Saves "new\n" to `path` as user kUser in a child process: the error's
// text, or empty when the save succeeded. With `ownNamespace` the child is
// that user as root of a user namespace that maps nobody else.
std::string SaveAsUser(const std::string& path, bool ownNamespace = false) {
    // `out` carries the result to the parent, `ready` tells it that the child has its namespace,
    // and `go` brings the answer back. The child may save only after that answer, since its user
    // is not mapped before.
    int out[2], ready[2], go[2];
    if (pipe(out) != 0 || pipe(ready) != 0 || pipe(go) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        std::string result;
        char byte = 0;
        if (ownNamespace) {
            // The kernel makes a user namespace only for a process with one
            // thread (ThreadSanitizer's runtime starts one in every child).
            if (unshare(CLONE_NEWUSER) != 0) result = std::string("unshare: ") + std::strerror(errno);
            // 'x' means the namespace exists, 'e' that unshare failed. After 'e' the parent maps
            // nothing and answers 'y', so the reason already in `result` is kept and reported.
            const ssize_t told = write(ready[1], result.empty() ? "x" : "e", 1);
            if (told != 1 || read(go[0], &byte, 1) != 1) result = "no word from the parent";
            if (result.empty() && byte != 'y') result = "the parent could not map the user";
        } else {
            result = testnet::BecomeUnprivileged(kUser, kUser, false);
        }
        if (result.empty()) {
            try {
                AtomicFile file(path);
                file.Write("new\n");
                file.Commit();
            } catch (const ESaveError& e) {
                result = e.what();
            }
        } else {
            result = "could not become the user: " + result;
        }
        // An empty result writes nothing, and the parent then reads the end of the pipe as
        // success.
        const ssize_t ignored = write(out[1], result.data(), result.size());
        (void)ignored;
        // _exit skips the exit handlers and stream buffers copied from the test program, which
        // would otherwise run or be printed a second time.
        _exit(0);
    }
    // The parent must drop its own writing end, or the read loop below would never see the end of
    // the pipe.
    close(out[1]);
    // Likewise, if the child dies early, the read of `ready` returns 0 instead of waiting forever.
    close(ready[1]);
    close(go[0]);
    std::string problem;
    if (ownNamespace) {
        char byte = 0;
        if (read(ready[0], &byte, 1) == 1 && byte == 'x') problem = MapOnlyTheUser(child);
        const char answer = problem.empty() ? 'y' : 'n';
        const ssize_t told = write(go[1], &answer, 1);
        (void)told;
    }
    close(ready[0]);
    close(go[1]);
    std::string result;
    char buffer[512];
    // Read to the end before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A failed mapping is reported first, since the child only knows that the parent could not do
    // it.
    return problem.empty() ? result : problem;
}

// A link is refused when three things hold together: the folder is sticky, anyone may write to it,
// and the link belongs neither to the saving user nor to the folder's owner. Each row changes one
// of these or adds a second link. Linux has a similar rule for opening files through links in such
// folders.
TEST(AtomicFile, AnotherUsersLinkInASharedStickyFolder_IsNotFollowed) {
    // Only root can give files to other users and then become one of them.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a second user: as a normal user a user namespace of the test's own maps "
                        "only the caller, so every file there would be the caller's own";
    const struct {
        mode_t shared;                  // the mode of the folder that holds the links
        std::vector<uid_t> linkOwners;  // the links from the name saved to, in turn
        bool followed;
        const char* why;
        bool ownNamespace = false;  // saved from a user namespace that maps only the user
    } cases[] = {
        {01777, {kOther}, false, "another user's link in a folder like /tmp: the attack"},
        {01777,
         {kOther},
         false,
         "the same, seen from a namespace where link and folder both show the overflow uid",
         true},
        {01777, {kUser}, true, "the user's own link there"},
        {01777, {kFolderOwner}, true, "a link of the folder's owner"},
        {01777, {kUser, kOther}, false, "the user's own link leads on to another user's link"},
        {00777, {kOther}, true, "anyone may write there but it is not sticky: open() follows too"},
        {01775, {kOther}, true, "sticky, but not everyone may write there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Folder base;
        // mkdtemp makes the folder 0700, which would keep kUser from reaching anything inside it.
        ASSERT_EQ(chmod(base.Path().c_str(), 0755), 0);
        // The user's own file, private, in a private folder.
        const std::string home = base / "home";
        const std::string secret = home + "/secret.txt";
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        WriteFile(secret, "secret\n");
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        ASSERT_EQ(chown(secret.c_str(), kUser, kUser), 0);
        // The user must own the folder as well as the file, because a save creates its temporary
        // file and renames it there.
        ASSERT_EQ(chown(home.c_str(), kUser, kUser), 0);
        const std::string shared = base / "shared";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        // mkdir takes the umask off the mode it is given; chmod sets it exactly, sticky bit
        // included.
        ASSERT_EQ(chmod(shared.c_str(), c.shared), 0);
        ASSERT_EQ(chown(shared.c_str(), kFolderOwner, kFolderOwner), 0);
        const std::string name = shared + "/report.csv";
        // Builds the chain from the name saved to. With {kUser, kOther}, report.csv belongs to
        // kUser and leads to link1, which belongs to kOther and leads to secret.txt.
        for (std::size_t i = 0; i < c.linkOwners.size(); ++i) {
            const std::string link = i == 0 ? name : shared + "/link" + std::to_string(i);
            const std::string to =
                i + 1 == c.linkOwners.size() ? secret : shared + "/link" + std::to_string(i + 1);
            ASSERT_EQ(symlink(to.c_str(), link.c_str()), 0);
            // chown would follow the link and give away secret.txt instead of the link itself.
            ASSERT_EQ(lchown(link.c_str(), c.linkOwners[i], c.linkOwners[i]), 0);
        }

        const std::string error = SaveAsUser(name, c.ownNamespace);
        // unshare gives this error when the child has more than one thread. The row is then noted
        // and not failed, but the checks and the clean-up after it still run.
        if (c.ownNamespace && error == "could not become the user: unshare: Invalid argument") {
            std::cout << "[ NOTE     ] not checked here: " << c.why
                      << ": the child has a thread, and the kernel makes user namespaces only for one\n";
        } else {
            struct stat info {};
            ASSERT_EQ(lstat(name.c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced";
            if (c.followed) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(ReadFile(secret), "new\n");
                EXPECT_EQ(Mode(secret), 0600u);
            } else {
                EXPECT_EQ(ReadFile(secret), "secret\n")
                    << "the user's own file was replaced through the link";
                // The message has to name the link that was refused, which is the last of the
                // chain: the name itself when there is one link, link1 when there are two.
                const std::string planted = c.linkOwners.size() == 1 ? name : shared + "/link1";
                EXPECT_EQ(error, "Cannot save \"" + name + "\": \"" + planted +
                                     "\" is a symbolic link made by another user in a folder that anyone may "
                                     "write to, so the save does not follow it");
            }
        }
        // Holds for followed links too: the temporary file must be gone from the folder of the
        // real file.
        EXPECT_EQ(Folder::EntriesOf(home), std::vector<std::string>{"secret.txt"});
        // rfind with position 0 tests whether the name begins with "link".
        for (const std::string& entry : Folder::EntriesOf(shared))
            EXPECT_EQ(entry.rfind("link", 0) == 0 || entry == "report.csv", true) << entry << " left behind";
        // Folder removes only plain entries, so the two subfolders are emptied and removed here
        // before `base` goes.
        unlink(secret.c_str());
        rmdir(home.c_str());
        for (const std::string& entry : Folder::EntriesOf(shared)) unlink((shared + "/" + entry).c_str());
        rmdir(shared.c_str());
    }
}

TEST(AtomicFile, SaveTarget_NamesTheFileALinkLeadsTo) {
    Folder folder;
    WriteFile(folder / "real.txt", "old\n");
    ASSERT_EQ(symlink("real.txt", (folder / "link.txt").c_str()), 0);
    ASSERT_EQ(symlink("link.txt", (folder / "link2.txt").c_str()), 0);
    ASSERT_EQ(symlink("nowhere.txt", (folder / "dangling.txt").c_str()), 0);
    // The temporary folder's own path may contain links, so the expected name is resolved in the
    // same way before comparing.
    char* real = realpath((folder / "real.txt").c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string resolved = real;
    // With a null buffer realpath allocates the result, and the caller has to free it.
    std::free(real);
    EXPECT_EQ(stores::SaveTarget(folder / "link.txt"), resolved);
    EXPECT_EQ(stores::SaveTarget(folder / "link2.txt"), resolved) << "a link to a link";
    // A name that is no link comes back exactly as given, without being resolved.
    EXPECT_EQ(stores::SaveTarget(folder / "real.txt"), folder / "real.txt");
    EXPECT_EQ(stores::SaveTarget(folder / "new.txt"), folder / "new.txt");
    EXPECT_EQ(stores::SaveTarget(folder / "dangling.txt"), folder / "dangling.txt")
        << "a link that leads nowhere is itself replaced";
}

TEST(AtomicFile, UnfinishedOrSpentSave_TouchesNothing) {
    Folder folder;
    const std::string path = folder / "report.csv";
    WriteFile(path, "old\n");
    {
        // Destroyed without a Commit, which must drop the temporary file and leave the old one
        // alone.
        AtomicFile file(path);
        file.Write(Bytes(200 * 1024));  // some of it is on the disk already
    }
    EXPECT_EQ(ReadFile(path), "old\n");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"report.csv"});

    AtomicFile file(path);
    file.Write("new\n");
    file.Commit();
    // After a Commit the object is used up: a further Write or Commit raises, and the saved file
    // keeps its bytes.
    EXPECT_THROW(file.Write("more\n"), ESaveError);
    EXPECT_THROW(file.Commit(), ESaveError);
    EXPECT_EQ(ReadFile(path), "new\n");
}

}  // namespace
