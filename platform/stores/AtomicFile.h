// A file written whole or not at all, for the saves of the window layer
// ("Save as CSV…", "Save Log…"). Plain POSIX calls, no toolkit: the bytes go
// to a temporary file in the target's own folder, made private (0600), which
// is written out, given its final mode, synced to the disk and closed, each
// step checked, and only then renamed over the target in one step. Until that rename the target, if there is
// one, keeps every byte it had; on every failure the temporary file is
// removed.
//
// It does not choose names or ask the user anything, and it writes only
// regular files: a folder, a device or a pipe given as the target is
// refused. It does not lock the target against other writers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"
#include "platform/stores/ByteSink.h"

namespace stores {

// A save that failed. The message names the file and gives the system's
// reason: Cannot save "/home/me/report.csv": Permission denied
class ESaveError : public rtl::Exception {
public:
    using Exception::Exception;
};

// The system calls a save makes that change the disk or can fail late, in
// one place so that a test can make any one of them fail. Each is the POSIX
// call of the same name: -1 and errno on failure.
class SaveCalls {
public:
    virtual ~SaveCalls() = default;
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual ssize_t Write(int fd, const void* bytes, std::size_t count);
    virtual int Fsync(int fd);
    virtual int Close(int fd);
    virtual int Rename(const char* from, const char* to);
    virtual int Unlink(const char* path);
    virtual int Fchmod(int fd, mode_t mode);
    virtual int Fchown(int fd, uid_t owner, gid_t group);
};

// The real calls.
SaveCalls& SystemSaveCalls();

// The file a save to `path` replaces or makes: `path` itself, or where the
// symbolic links at its end lead. A link is followed only where the
// kernel's protected-symlinks rule lets open() follow it, whether or not the
// machine enables that rule: in a folder that is sticky and that anyone may
// write to (such as /tmp), only a link of the user's own or of the folder's
// owner. Any other link there raises ESaveError with the reason, so that
// another user's link never makes a save replace the user's own file. A
// link that leads nowhere is itself replaced.
std::string SaveTarget(const std::string& path);

// Six letters or digits for a file name that another save or run, in this
// process or another, will not pick at the same moment (from getrandom, or
// the time and the process early in boot); O_EXCL settles any clash that
// remains.
std::string RandomTag();

class AtomicFile : public ByteSink {
public:
    // Raises ESaveError when the save cannot begin: no name, a missing or
    // read-only folder or file system, a name too long for the file system,
    // a target that is a folder or a file the user may not write, a folder
    // that takes no new file. `calls` must outlive the object.
    explicit AtomicFile(const std::string& path, SaveCalls& calls = SystemSaveCalls());
    // Without Commit: the temporary file is removed, the target untouched.
    ~AtomicFile() override;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Bytes are gathered and written in large pieces; a write that fails is
    // reported by Write or at the latest by Commit. Both raise ESaveError,
    // after which the target is as it was and the object is spent.
    void Write(std::string_view bytes) override;
    // Writes what is left, syncs and closes the temporary file, renames it
    // over the target and syncs the folder.
    void Commit();

private:
    void Flush();
    void Discard() noexcept;
    [[noreturn]] void Fail(const std::string& reason);
    [[noreturn]] void FailErrno(int error);

    SaveCalls& calls_;
    std::string path_;    // as given, for messages
    std::string target_;  // the file replaced: the path, or where its link leads
    std::string folder_;
    std::string temp_;         // empty once renamed or removed
    mode_t finalMode_ = 0600;  // given to the temporary file just before the rename
    int fd_ = -1;
    bool done_ = false;  // committed or failed: nothing more to do
    std::string buffer_;
};

}  // namespace stores
