#include "tests/support/mountns/TinyFs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mountns {

namespace {

std::string ReadLink(const char* path) {
    char buf[256];
    const ssize_t n = ::readlink(path, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The initial user namespace maps every id to itself.
bool InInitialUserNamespace() {
    std::ifstream map("/proc/self/uid_map");
    long long inside = -1, outside = -1, count = -1;
    map >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295LL;
}

}  // namespace

std::string IsolationProblem() {
    const std::string ours = ReadLink("/proc/self/ns/mnt");
    if (ours.empty()) return "cannot read /proc/self/ns/mnt";
    // Sharing the namespace of pid 1 or of the parent (the shell or ctest;
    // scripts/mntns-run execs the test in place of itself) settles it. Either
    // may be unreadable, pid 1's even to root in a container.
    const std::string init = ReadLink("/proc/1/ns/mnt");
    const std::string parent = ReadLink(("/proc/" + std::to_string(::getppid()) + "/ns/mnt").c_str());
    if (init == ours || parent == ours)
        return "this process shares the mount namespace of the machine or of its parent; run it "
               "through scripts/mntns-run";
    // Neither could be read: that settles nothing in the machine's own user
    // namespace, where root could still mount for everyone.
    if (init.empty() && parent.empty() && InInitialUserNamespace())
        return "cannot tell whether this process has a mount namespace of its own; run it through "
               "scripts/mntns-run";
    return {};
}

TinyFs::TinyFs(std::size_t bytes) {
    const std::string problem = IsolationProblem();
    if (!problem.empty()) throw std::runtime_error("TinyFs refuses to mount: " + problem);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-tinyfs-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) throw std::runtime_error(ErrnoText("TinyFs: mkdtemp " + pattern));
    path_ = name.data();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        const std::string why = ErrnoText("TinyFs: mount tmpfs on " + path_);
        ::rmdir(path_.c_str());
        throw std::runtime_error(why);
    }
    mounted_ = true;
}

TinyFs::~TinyFs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
}

std::size_t TinyFs::FreeBytes() const {
    struct statvfs info {};
    if (::statvfs(path_.c_str(), &info) != 0) throw std::runtime_error(ErrnoText("TinyFs: statvfs"));
    return static_cast<std::size_t>(info.f_bavail) * info.f_frsize;
}

std::size_t TinyFs::FillLeaving(std::size_t bytes) {
    const std::string filler = path_ + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(ErrnoText("TinyFs: open filler"));
    const std::string block(4096, 'f');
    off_t size = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0) {
            size += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != ENOSPC) {
            const std::string why = ErrnoText("TinyFs: fill");
            ::close(fd);
            throw std::runtime_error(why);
        }
        break;
    }
    // Giving back whole pages from the end leaves just that much room.
    const off_t page = ::sysconf(_SC_PAGESIZE);
    const off_t give = static_cast<off_t>((bytes + page - 1) / page * page);
    if (::ftruncate(fd, size > give ? size - give : 0) != 0 || ::close(fd) != 0)
        throw std::runtime_error(ErrnoText("TinyFs: shrink filler"));
    return FreeBytes();
}

void TinyFs::MakeReadOnly() {
    // A read-only bind of the mount over itself: allowed to the root of a
    // user namespace, where remounting the file system itself is not.
    if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error(ErrnoText("TinyFs: make " + path_ + " read-only"));
}

}  // namespace mountns
