#include "platform/icmp/IcmpClock.h"

#include <sys/socket.h>
#include <time.h>

#include <cstdlib>

namespace icmpapi {
namespace {

// A wall clock that ran this much more or less than the steady one during
// an echo was set (by hand or by a time daemon's step); slewing changes
// its rate by at most 0.05 %, far below this over any time-out.
constexpr std::int64_t kClockSetNs = 1'000'000;

std::int64_t Now(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool AskForReceiveTimes(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

SendTime SendTimeNow() {
    SendTime t;
    t.steadyNs = Now(CLOCK_MONOTONIC);
    t.wallNs = Now(CLOCK_REALTIME);  // last: the nearer to the send, the fewer early packets pass
    return t;
}

std::optional<std::int64_t> RoundTripNs(const SendTime& sent, std::optional<std::int64_t> receivedNs,
                                        const SendTime& readNow) {
    const std::int64_t steady = readNow.steadyNs - sent.steadyNs;
    const std::int64_t wall = readNow.wallNs - sent.wallNs;
    // No stamp from the kernel (a kernel or socket without them): the
    // answer was read now, and it cannot have come before the send.
    if (!receivedNs) return steady < 0 ? 0 : steady;
    if (std::llabs(wall - steady) > kClockSetNs) return steady < 0 ? 0 : steady;
    const std::int64_t trip = *receivedNs - sent.wallNs;
    if (trip < 0) return std::nullopt;  // it was there before the echo left
    // A stamp after the moment it was read is no receive time.
    if (trip > wall) return steady < 0 ? 0 : steady;
    return trip;
}

}  // namespace icmpapi
