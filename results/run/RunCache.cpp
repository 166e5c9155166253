#include "results/run/RunCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/stores/AtomicFile.h"
#include "results/run/RunEcho.h"

namespace run {

namespace {

constexpr std::string_view kPrefix = "run-";
constexpr std::string_view kSuffix = ".db";

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

[[noreturn]] void Fail(const std::string& folder, const std::string& reason) {
    throw ERunError("Cannot keep the run in " + Quoted(folder) + ": " + reason);
}

// The start time of process `pid` in clock ticks since boot (field 22 of
// /proc/PID/stat, read after the command name, which may hold anything).
std::optional<unsigned long long> StartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(close + 1);
    // Fields 3 onwards follow; the start time is the 20th of them.
    for (int field = 3; field < 22; ++field) {
        const auto blank = rest.find(' ', 1);
        if (blank == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(blank);
    }
    rest.remove_prefix(1);
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    return value;
}

struct RunName {
    long pid;
    unsigned long long start;
};

// run-PID-START-TAG.db and nothing else (a saved run, a file of the user's
// own, a companion file, is not a run file).
std::optional<RunName> ParseRunName(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    name.remove_suffix(kSuffix.size());
    RunName out{};
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), out.pid);
    if (ec != std::errc() || out.pid <= 0 || p == name.data() + name.size() || *p != '-') return std::nullopt;
    ++p;
    const char* startBegin = p;
    const auto second = std::from_chars(p, name.data() + name.size(), out.start);
    p = second.ptr;
    if (second.ec != std::errc() || p == startBegin || p == name.data() + name.size() || *p != '-')
        return std::nullopt;
    ++p;
    const std::string_view tag(p, static_cast<std::size_t>(name.data() + name.size() - p));
    if (tag.size() != 6) return std::nullopt;
    for (char c : tag)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    return out;
}

// True unless the run's process is certainly gone: no process of that id,
// or one that started at another time (the id was given again).
bool ProcessMayLive(const RunName& name) {
    if (kill(static_cast<pid_t>(name.pid), 0) != 0 && errno == ESRCH) return false;
    const auto start = StartTime(name.pid);
    if (!start) return true;  // cannot tell: keep the file
    return *start == name.start;
}

// A missing folder is made 0700; one that is there is left as it is here
// (the last one is checked below).
void MakeFolder(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return;
    Fail(path, std::strerror(errno));
}

}  // namespace

std::string NewRunFileName() {
    const long pid = static_cast<long>(getpid());
    const unsigned long long start = StartTime(pid).value_or(0);
    return std::string(kPrefix) + std::to_string(pid) + "-" + std::to_string(start) + "-" +
           stores::RandomTag() + std::string(kSuffix);
}

std::string RunCacheFolder() {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
            home = h;
        } else {
            passwd entry{};
            passwd* found = nullptr;
            std::vector<char> buffer(16384);
            if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
                found->pw_dir != nullptr && found->pw_dir[0] == '/')
                home = found->pw_dir;
        }
        if (home.empty()) Fail("~/.cache/vantrel", "there is no home folder (HOME is not set)");
        base = home + "/.cache";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The parents as the XDG rules make them: 0700 when missing.
    for (std::size_t slash = base.find('/', 1); slash != std::string::npos; slash = base.find('/', slash + 1))
        MakeFolder(base.substr(0, slash));
    MakeFolder(base);
    std::string folder = base + "/vantrel";
    MakeFolder(folder);

    // Only a real folder of the user's own, closed to others: a link, or a
    // folder someone else made in its place, is refused.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW with O_DIRECTORY gives ELOOP or ENOTDIR for a link.
        const int error = errno;
        struct stat link {};
        if (lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) Fail(folder, "it is a symbolic link");
        Fail(folder, std::strerror(error));
    }
    struct stat info {};
    const int statted = fstat(fd, &info);
    const int error = errno;
    if (statted != 0) {
        close(fd);
        Fail(folder, std::strerror(error));
    }
    if (info.st_uid != geteuid()) {
        close(fd);
        Fail(folder, "the folder belongs to another user");
    }
    if ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        const int chmodError = errno;
        close(fd);
        Fail(folder, std::strerror(chmodError));
    }
    close(fd);
    return folder;
}

std::size_t RemoveOrphanRuns(const std::string& folder) {
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);

    std::size_t removed = 0;
    for (const std::string& name : names) {
        const auto run = ParseRunName(name);
        if (!run || ProcessMayLive(*run)) continue;
        // The lock settles it: a living owner, wherever it runs, holds it.
        const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
            flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        for (const char* companion : {"-wal", "-shm", "-journal"})
            unlinkat(dirFd, (name + companion).c_str(), 0);
        if (unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
        close(fd);
    }
    closedir(dir);  // closes dirFd
    return removed;
}

}  // namespace run
