/*
 * Sends a thread's descriptor waits to its own hook or, without one, to poll(). Hook and turn are
 * thread-local, so they need no lock. The deadline form works out the time left and calls the
 * timeout form, which records the turn before it calls the hook.
 */
#include "platform/kernel/Wait.h"

#include <poll.h>

#include <climits>

namespace kernel {
namespace {

thread_local WaitHook threadHook = nullptr;
thread_local WaitTurn threadTurn = WaitTurn::First;

}  // namespace

void SetWaitHook(WaitHook hook) { threadHook = hook; }

WaitHook CurrentWaitHook() { return threadHook; }

WaitResult PollDescriptor(int fd, short events, int timeoutMs, short& revents) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    revents = p.revents;
    if (ready < 0) return WaitResult::Failed;
    return ready == 0 ? WaitResult::TimedOut : WaitResult::Ready;
}

WaitResult WaitForDescriptor(int fd, short events, int timeoutMs, short& revents, WaitTurn turn) {
    if (!threadHook) return PollDescriptor(fd, events, timeoutMs, revents);
    // Set for the hook's call only; a wait inside the hook (it may run a
    // loop that waits again) starts from its own turn.
    struct Restore {
        WaitTurn outer;
        // Runs on a return and on an exception alike, so nested waits each put back the turn they
        // found.
        ~Restore() { threadTurn = outer; }
    } restore{threadTurn};
    threadTurn = turn;
    return threadHook(fd, events, timeoutMs, revents);
}

WaitResult WaitForDescriptor(int fd, short events, WaitClock::time_point deadline, short& revents,
                             WaitTurn turn) {
    const WaitClock::time_point now = WaitClock::now();
    const auto ms =
        now >= deadline ? 0 : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // The clamp comes before the cast, because a value too large for int could turn negative,
    // which PollDescriptor takes as a wait without end.
    return WaitForDescriptor(fd, events, ms > INT_MAX ? INT_MAX : static_cast<int>(ms), revents, turn);
}

WaitTurn ThisWaitTurn() { return threadTurn; }

}  // namespace kernel
