#include "platform/icmp/IcmpPermission.h"

#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace icmpapi {

namespace {

constexpr int kCapNetRaw = 13;  // linux/capability.h

std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Bit `cap` of the hexadecimal mask after "CapEff:" in /proc/self/status.
bool ProcessHasCapability(int cap) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const std::uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> cap) & 1u;
    }
    return false;
}

// The file capability set (security.capability): a 32-bit version word, then
// pairs of 32-bit permitted and inheritable masks, little-endian. cap_net_raw
// counts when it is in the permitted set.
bool FileHasCapability(const std::string& path, int cap) {
    unsigned char data[24];
    const ssize_t n = ::getxattr(path.c_str(), "security.capability", data, sizeof data);
    if (n < 12) return false;
    const std::uint32_t permitted =
        static_cast<std::uint32_t>(data[4]) | static_cast<std::uint32_t>(data[5]) << 8 |
        static_cast<std::uint32_t>(data[6]) << 16 | static_cast<std::uint32_t>(data[7]) << 24;
    return (permitted >> cap) & 1u;
}

std::string ProgramPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string("korvid");
}

// Where Debian and most systems install sudo; the user's PATH is not asked,
// since the advice must name a command that is really there.
bool HaveSudo() {
    for (const char* path : {"/usr/bin/sudo", "/bin/sudo", "/usr/local/bin/sudo", "/usr/sbin/sudo"})
        if (::access(path, X_OK) == 0) return true;
    return false;
}

// The path as a shell word, so the suggested command can be pasted as it is.
std::string ShellWord(const std::string& path) {
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
               c == '.' || c == '_' || c == '-' || c == '+';
    });
    if (plain) return path;
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

IcmpPermission ReadIcmpPermission() {
    IcmpPermission p;
    p.pingGroupRange = ReadFirstLine("/proc/sys/net/ipv4/ping_group_range");
    for (char& c : p.pingGroupRange)
        if (c == '\t') c = ' ';

    std::set<gid_t> gids{::getgid(), ::getegid()};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> supplementary(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, supplementary.data());
        for (int i = 0; i < got; ++i) gids.insert(supplementary[static_cast<std::size_t>(i)]);
    }
    long long low = 1, high = 0;
    std::istringstream(p.pingGroupRange) >> low >> high;
    for (const gid_t g : gids) {
        if (!p.groups.empty()) p.groups += ", ";
        p.groups += std::to_string(g);
        if (static_cast<long long>(g) >= low && static_cast<long long>(g) <= high) p.groupAllowed = true;
    }

    p.program = ProgramPath();
    p.fileHasNetRaw = FileHasCapability(p.program, kCapNetRaw);
    p.processHasNetRaw = ProcessHasCapability(kCapNetRaw);
    p.haveSudo = HaveSudo();
    return p;
}

std::string DescribeIcmpPermission(const IcmpPermission& p) {
    std::string text;
    const std::string range = p.pingGroupRange.empty() ? "unknown" : "\"" + p.pingGroupRange + "\"";
    if (p.groupAllowed)
        text += "The unprivileged ICMP socket should be allowed: one of your groups (" + p.groups +
                ") lies in net.ipv4.ping_group_range " + range + ", yet it was refused.\n";
    else
        text +=
            "The unprivileged ICMP socket is allowed only to the groups in "
            "net.ipv4.ping_group_range, now " +
            range + "; your groups (" + p.groups + ") are not among them.\n";

    if (p.processHasNetRaw)
        text += "This process has cap_net_raw, yet the raw ICMP socket was refused.\n";
    else if (p.fileHasNetRaw)
        text += p.program +
                " carries the cap_net_raw file capability, but the process did not "
                "get it (a file system mounted nosuid, or a container that withholds it), so the "
                "raw ICMP socket was refused.\n";
    else
        text +=
            "The raw ICMP socket needs the cap_net_raw capability, which " + p.program + " does not have.\n";

    // Granting the capability is the fix when the file lacks it; where the
    // file has it but it cannot take effect, only the group range is left.
    // The fix comes first: a details pane shows its first lines unscrolled.
    // Without sudo (a stock Debian with a root password has none) the
    // command is one to type as root.
    const std::string how = p.haveSudo ? ":\n    sudo " : "; as root:\n    ";
    std::string fix;
    if (!p.fileHasNetRaw)
        fix = "To fix it, give the program the capability, as Debian does for ping" + how +
              "setcap cap_net_raw+p " + ShellWord(p.program);
    else
        fix = "To fix it, let every group use the unprivileged ICMP socket" + how +
              "sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"";
    return fix + "\n\nWhy:\n" + text.substr(0, text.size() - 1);
}

}  // namespace icmpapi
