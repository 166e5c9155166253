// Conditions on threads and child processes that tests wait on instead of
// a fixed time: a thread gone to sleep in a wait, a child that has ended.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace test_wait {

// The calling thread's id, for another thread to watch it by.
inline pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits until thread `tid` of this process sleeps in the kernel (state S:
// blocked in a wait, a lock, a condition, poll()) or `ms` pass; false then.
// A thread that computes, spins or is only runnable never shows it, so a
// call that should block and does not is caught too.
inline bool UntilAsleep(pid_t tid, int ms = 10000) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::string stat;
        std::getline(in, stat);
        // "tid (name) S ...": the state follows the name's closing bracket.
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

// The exit status of `child`, reaped, or nullopt when it still runs after
// `seconds`. Waits on the child's process descriptor: it wakes the moment
// the child ends.
inline std::optional<int> UntilExited(pid_t child, int seconds) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, seconds * 1000);
        } while (ready < 0 && errno == EINTR);
        ::close(fd);
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    return std::nullopt;
}

}  // namespace test_wait
