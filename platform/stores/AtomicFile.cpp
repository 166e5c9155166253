#include "platform/stores/AtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace stores {

namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Reason(int error) { return std::strerror(error); }

// The folder part of a path and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// At most `limit` bytes of `name`, not ending inside a UTF-8 sequence, so a
// file system that insists on valid names takes the result.
std::string Prefix(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// The overflow uid stands for every owner that this user namespace does not
// map: two files showing it may belong to different users, so it never
// counts as a match. In the first namespace every uid is mapped and it is
// the plain user "nobody".
bool KnownOwner(uid_t owner) {
    // Read at each call, not kept: it is asked only about links in shared
    // folders, and a process may have moved to another namespace since.
    unsigned long overflow = 65534;
    if (FILE* f = std::fopen("/proc/sys/kernel/overflowuid", "re")) {
        if (std::fscanf(f, "%lu", &overflow) != 1) overflow = 65534;
        std::fclose(f);
    }
    if (owner != static_cast<uid_t>(overflow)) return true;
    FILE* f = std::fopen("/proc/self/uid_map", "re");
    if (!f) return true;  // no user namespaces at all
    unsigned long inside = 1, outside = 1, count = 0;
    const bool allMapped = std::fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3 && inside == 0 &&
                           outside == 0 && count == 4294967295ul;
    std::fclose(f);
    return allMapped;
}

// Whether open() may follow the link `link` found in the folder `folder`
// under the kernel's protected-symlinks rule, whether or not the machine
// turns that rule on: in a folder that is sticky and that anyone may write
// to (/tmp), only a link of the user's own or of the folder's owner is
// followed, so another user cannot point a name there at the user's files.
bool MayFollow(const struct stat& link, const struct stat& folder) {
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    if (!KnownOwner(link.st_uid)) return false;
    return link.st_uid == geteuid() || (KnownOwner(folder.st_uid) && link.st_uid == folder.st_uid);
}

std::string ReadLink(const std::string& path) {
    std::string to(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), to.data(), to.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < to.size()) {
            to.resize(static_cast<std::size_t>(n));
            return to;
        }
        to.resize(to.size() * 2);
    }
}

// What a new file's mode is after 0666 has passed the process's umask, or
// the folder's default ACL where it has one (which then takes the umask's
// place).
mode_t NewFileMode(const std::string& folder) {
    // A POSIX ACL as the kernel keeps it in its extended attribute: a
    // version, then entries of a tag, permissions and an id.
    struct Entry {
        std::uint16_t tag;
        std::uint16_t perm;
        std::uint32_t id;
    };
    constexpr std::uint16_t kUserObj = 0x01, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
    unsigned char acl[4 + 32 * sizeof(Entry)];
    const ssize_t size = getxattr(folder.c_str(), "system.posix_acl_default", acl, sizeof acl);
    if (size > 4 && (static_cast<std::size_t>(size) - 4) % sizeof(Entry) == 0) {
        int owner = 7, group = 7, mask = -1, other = 7;
        for (std::size_t at = 4; at < static_cast<std::size_t>(size); at += sizeof(Entry)) {
            Entry e{};
            std::memcpy(&e, acl + at, sizeof e);
            if (e.tag == kUserObj) owner = e.perm & 7;
            if (e.tag == kGroupObj) group = e.perm & 7;
            if (e.tag == kMask) mask = e.perm & 7;
            if (e.tag == kOther) other = e.perm & 7;
        }
        const int groupClass = mask >= 0 ? mask : group;
        return static_cast<mode_t>(0666 & (owner << 6 | groupClass << 3 | other));
    }
    // The umask without changing it: /proc/self/status has it since Linux
    // 4.7. Setting it and back is the fallback, for a moment process-wide.
    unsigned int mask = 0;
    bool found = false;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
    }
    if (!found) {
        mask = umask(022);
        umask(static_cast<mode_t>(mask));
    }
    return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::string RandomTag() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): time and process make a name that
        // is unlikely to clash, and a clash only means another try.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<unsigned long long>(getpid());
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix >> 8 | mix << 56;
        }
    }
    std::string tag;
    for (unsigned char b : bytes) tag += kAlphabet[b % (sizeof kAlphabet - 1)];
    return tag;
}

// ---------------------------------------------------------------- SaveTarget

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
    throw ESaveError("Cannot save " + Quoted(path) + ": " + reason);
}

}  // namespace

std::string SaveTarget(const std::string& path) {
    if (path.empty()) throw ESaveError("Cannot save a file without a name");
    // Each link at the end of the name is followed as open() would follow
    // it, up to the kernel's own limit of 40.
    std::string current = path;
    bool followed = false;
    for (int links = 0;; ++links) {
        struct stat link {};
        if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (links == 40) Refuse(path, Reason(ELOOP));
        const std::string folder = SplitPath(current).first;
        struct stat dir {};
        if (stat(folder.c_str(), &dir) != 0) Refuse(path, Reason(errno));
        if (!MayFollow(link, dir))
            Refuse(path, Quoted(current) +
                             " is a symbolic link made by another user in a folder that anyone may write to, "
                             "so the save does not follow it");
        const std::string to = ReadLink(current);
        if (to.empty()) Refuse(path, Reason(errno));
        std::string next = to;
        if (to[0] != '/') {
            next = folder == "/" ? "/" : folder + "/";
            next += to;
        }
        // A link that leads nowhere is replaced by the file itself.
        struct stat probe {};
        if (lstat(next.c_str(), &probe) != 0) return path;
        current = std::move(next);
        followed = true;
    }
    if (!followed) return path;
    // The name of the file replaced, without the folders' links and dots.
    if (char* real = realpath(current.c_str(), nullptr)) {
        current = real;
        std::free(real);
    }
    return current;
}

// ---------------------------------------------------------------- SaveCalls

int SaveCalls::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t SaveCalls::Write(int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); }
int SaveCalls::Fsync(int fd) { return ::fsync(fd); }
int SaveCalls::Close(int fd) { return ::close(fd); }
int SaveCalls::Rename(const char* from, const char* to) { return ::rename(from, to); }
int SaveCalls::Unlink(const char* path) { return ::unlink(path); }
int SaveCalls::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SaveCalls::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

SaveCalls& SystemSaveCalls() {
    static SaveCalls calls;  // holds no state
    return calls;
}

// ---------------------------------------------------------------- AtomicFile

AtomicFile::AtomicFile(const std::string& path, SaveCalls& calls)
    : calls_(calls), path_(path), target_(path) {
    if (path.empty()) throw ESaveError("Cannot save a file without a name");
    buffer_.reserve(kChunk);  // before the temporary file, which nothing would remove after a throw here

    target_ = SaveTarget(path);
    struct stat info {};
    bool exists = false;
    if (stat(target_.c_str(), &info) == 0) {
        exists = true;
        if (S_ISDIR(info.st_mode)) FailErrno(EISDIR);
        if (!S_ISREG(info.st_mode)) Fail("it is not a regular file");
        // A file the user may not write is not replaced behind its back,
        // though the folder would allow it. The reason is the system's:
        // EROFS on a read-only file system, EACCES for the file's mode.
        if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) FailErrno(errno);
    } else if (errno != ENOENT) {
        FailErrno(errno);  // ENAMETOOLONG, ENOTDIR, ELOOP, EACCES on the way
    }

    auto [folder, name] = SplitPath(target_);
    folder_ = std::move(folder);
    if (name.empty()) FailErrno(EISDIR);
    long nameMax = pathconf(folder_.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    if (name.size() > static_cast<std::size_t>(nameMax)) FailErrno(ENAMETOOLONG);

    // The temporary name is hidden and fits the file system even when the
    // target's name uses all of it: "." + name + "." + tag + ".tmp".
    const std::string stem = Prefix(name, static_cast<std::size_t>(nameMax) - 12);
    const std::string base = folder_ == "/" ? "/" : folder_ + "/";
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        std::string temp = base;
        temp.append(".").append(stem).append(".").append(RandomTag()).append(".tmp");
        // Private while it is written: nobody else may open it before it
        // gets its final mode, just before the rename.
        fd_ = calls_.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd_ >= 0) {
            temp_ = temp;
            break;
        }
        const int error = errno;
        if (error == EEXIST || error == EINTR) continue;
        if (exists && (error == EACCES || error == EPERM))
            Fail("the folder " + Quoted(folder_) + " does not let a new file be made there (" +
                 Reason(error) + ")");
        FailErrno(error);
    }
    if (fd_ < 0) FailErrno(EEXIST);

    if (exists) {
        // The replacement keeps the old file's group where the user may set
        // it, and its permissions (not set-user or set-group, which a new
        // file does not inherit). A file system that keeps neither refuses
        // both, and then its files all look alike anyway. The group is set
        // now, while only the user may open the file.
        if (info.st_gid != getegid()) calls_.Fchown(fd_, static_cast<uid_t>(-1), info.st_gid);
        finalMode_ = info.st_mode & 0777;
    } else {
        finalMode_ = NewFileMode(folder_);
    }
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() noexcept {
    if (fd_ >= 0) calls_.Close(fd_);
    fd_ = -1;
    if (!temp_.empty()) calls_.Unlink(temp_.c_str());
    temp_.clear();
}

void AtomicFile::Fail(const std::string& reason) {
    Discard();
    done_ = true;
    throw ESaveError("Cannot save " + Quoted(path_) + ": " + reason);
}

void AtomicFile::FailErrno(int error) { Fail(Reason(error)); }

void AtomicFile::Write(std::string_view bytes) {
    if (done_) Fail("the save has already ended");
    buffer_.append(bytes);
    if (buffer_.size() >= kChunk) Flush();
}

// write() may take fewer bytes than it was given (a signal, a file system
// filling up: the next call then gives ENOSPC) or be interrupted before it
// takes any.
void AtomicFile::Flush() {
    const char* next = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = calls_.Write(fd_, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            FailErrno(errno);
        }
        // A regular file takes at least one byte or says why not; a call
        // that does neither would repeat for ever.
        if (written == 0) FailErrno(EIO);
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    buffer_.clear();
}

void AtomicFile::Commit() {
    if (done_) Fail("the save has already ended");
    Flush();
    // Its final mode only now, when every byte is written: until here nobody
    // else could open it and read a private file's new contents.
    calls_.Fchmod(fd_, finalMode_);
    // Where the data meets the disk: a full or failing disk may first say
    // so here, or at close (network file systems).
    if (calls_.Fsync(fd_) != 0) FailErrno(errno);
    // Linux releases the descriptor even when close fails, so it is not
    // closed again; the failure still means the bytes may not be there.
    if (calls_.Close(std::exchange(fd_, -1)) != 0) FailErrno(errno);
    if (calls_.Rename(temp_.c_str(), target_.c_str()) != 0) FailErrno(errno);
    temp_.clear();
    done_ = true;

    // The rename reaches the disk with the folder. The new file is in place
    // now whatever happens below, so a failure here says that rather than
    // "Cannot save". A folder the user may write but not read cannot be
    // opened to sync it, and some file systems do not sync folders (EINVAL).
    const int folder = calls_.Open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder < 0) return;
    const int synced = calls_.Fsync(folder);
    const int error = errno;
    calls_.Close(folder);
    if (synced != 0 && error != EINVAL)
        throw ESaveError(
            "Saved " + Quoted(path_) + ", but the folder " + Quoted(folder_) +
            " could not be written to the disk, so the save may not survive a crash: " + Reason(error));
}

}  // namespace stores
