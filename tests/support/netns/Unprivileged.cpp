/*
 * Makes the calling process unprivileged by one of two routes and reports the result as text,
 * empty on success and otherwise naming the step that failed. BecomeUnprivileged looks for the
 * wanted ids in the process's id maps. If both are there it drops the groups, the gid and the uid
 * in that order; if not, InOwnUserNamespace creates new namespaces and maps the ids there. Both
 * routes end in SetCapabilities, because the steps before it need the privileges it takes away. A
 * failure returns at once and leaves the earlier steps in place.
 */
#include "tests/support/netns/Unprivileged.h"

#include <grp.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testnet {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Whether `id` lies in one of the ranges of /proc/self/uid_map or gid_map.
bool Mapped(const char* path, unsigned long id) {
    std::ifstream in(path);
    unsigned long inside = 0, outside = 0, count = 0;
    // For the map line "0 1000 1", id 0 matches (0 - 0 < 1) and id 1000 does not (1000 < 1 is
    // false). Comparing the difference avoids an overflow in inside + count.
    while (in >> inside >> outside >> count)
        if (id >= inside && id - inside < count) return true;
    return false;
}

bool WriteFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // Flushing makes the kernel accept or refuse the text now; otherwise the write would wait for
    // the destructor, after the result was taken.
    out.flush();
    return static_cast<bool>(out);
}

std::string SetCapabilities(bool permittedNetRaw) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // CAP_NET_RAW is 13, so this sets bit 13 of word 0. The effective and inheritable sets stay
    // zero, and capset replaces all three sets.
    if (permittedNetRaw) data[CAP_NET_RAW / 32].permitted = 1u << (CAP_NET_RAW % 32);
    if (::syscall(SYS_capset, &header, data) != 0) return ErrnoText("capset");
    return {};
}

// Whether this network namespace lets group `gid` open datagram ICMP sockets.
bool GroupMayPing(gid_t gid) {
    std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
    // These defaults form an empty range, so an unreadable file means no.
    long long low = 1, high = 0;
    in >> low >> high;
    return static_cast<long long>(gid) >= low && static_cast<long long>(gid) <= high;
}

std::string LoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ErrnoText("socket");
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    std::string problem;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        // The text is built before close, which could change errno.
        problem = ErrnoText("SIOCGIFFLAGS lo");
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) problem = ErrnoText("SIOCSIFFLAGS lo");
    }
    ::close(fd);
    return problem;
}

// How many threads this process has now.
int Threads() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return 0;
}

std::string InOwnUserNamespace(uid_t uid, gid_t gid, bool permittedNetRaw) {
    // The ids and the ping range must be read before unshare: afterwards the ids are unmapped and
    // /proc shows the new network namespace.
    const uid_t outerUid = ::geteuid();
    const gid_t outerGid = ::getegid();
    const bool mayPing = GroupMayPing(outerGid);
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        // Saved because Threads() opens a file and may overwrite errno.
        const int error = errno;
        const std::string why = ErrnoText("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
        const int threads = Threads();
        if (error == EINVAL && threads > 1)
            return why +
                   ": the kernel makes a user namespace only for a process with one thread, "
                   "and this child has " +
                   std::to_string(threads) +
                   " (ThreadSanitizer's runtime starts a thread of its own in every forked child)";
        return why;
    }
    // Without a capability in the outer namespace a process may map only
    // itself, and a gid only once setgroups is denied.
    if (!WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(outerUid) + " 1\n"))
        return ErrnoText("writing /proc/self/uid_map");
    if (!WriteFile("/proc/self/setgroups", "deny\n")) return ErrnoText("writing /proc/self/setgroups");
    if (!WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(outerGid) + " 1\n"))
        return ErrnoText("writing /proc/self/gid_map");
    // Needs the capabilities that unshare gave this process in its new namespaces, so it comes
    // before SetCapabilities.
    if (std::string problem = LoopbackUp(); !problem.empty()) return problem;
    // A new network namespace lets nobody in ("1 0").
    const std::string range = std::to_string(gid) + " " + std::to_string(gid) + "\n";
    if (mayPing && !WriteFile("/proc/sys/net/ipv4/ping_group_range", range))
        return ErrnoText("writing net.ipv4.ping_group_range");
    return SetCapabilities(permittedNetRaw);
}

}  // namespace

std::string BecomeUnprivileged(uid_t uid, gid_t gid, bool permittedNetRaw) {
    if (uid == 0) return "BecomeUnprivileged: uid 0 is root";
    if (!Mapped("/proc/self/uid_map", uid) || !Mapped("/proc/self/gid_map", gid))
        return InOwnUserNamespace(uid, gid, permittedNetRaw);
    // Kept across setresuid only with PR_SET_KEEPCAPS; set as asked below.
    if (permittedNetRaw && ::prctl(PR_SET_KEEPCAPS, 1) != 0) return ErrnoText("PR_SET_KEEPCAPS");
    // Groups and gid go first, because giving up uid 0 also ends the right to change them.
    if (::setgroups(0, nullptr) != 0) return ErrnoText("setgroups");
    if (::setresgid(gid, gid, gid) != 0) return ErrnoText("setresgid");
    if (::setresuid(uid, uid, uid) != 0) return ErrnoText("setresuid");
    return SetCapabilities(permittedNetRaw);
}

}  // namespace testnet
