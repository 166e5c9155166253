// Waiting for a descriptor, with a wait hook that a thread may replace.
//
// The ICMP library waits for its answer through WaitForDescriptor. By
// default that is a plain poll(); a thread that must stay responsive while
// it waits (the GUI thread) installs a hook that waits its own way, keeps
// its window alive meanwhile, and may end the wait early. The hook belongs
// to the thread that set it: waits on other threads keep the plain poll.
// Nothing here knows about windows or toolkits.
#pragma once

#include <chrono>

namespace kernel {

// The clock every deadline of a wait is on.
using WaitClock = std::chrono::steady_clock;

enum class WaitResult {
    Ready,      // the descriptor has one of the events; `revents` says which
    TimedOut,   // the time ran out (or, with a time of 0, nothing was there)
    Cancelled,  // ended from outside before either: the caller takes what it has
    Failed,     // the wait itself failed; errno says why (EINTR: try again)
};

// Which wait of one operation of its caller (one echo) this is: the first,
// or one after an earlier wait woke it for something that was not what it
// waits for (a packet that was not its answer).
enum class WaitTurn { First, Again };

// Waits until `fd` shows one of `events` (poll's POLLIN and so on; errors and
// hang-ups always count), `timeoutMs` passes (0: only look, never block) or
// the hook ends the wait. `revents` is left as poll() leaves it.
using WaitHook = WaitResult (*)(int fd, short events, int timeoutMs, short& revents);

// The calling thread's hook; null puts the plain poll back.
void SetWaitHook(WaitHook hook);
WaitHook CurrentWaitHook();

// The wait itself: the calling thread's hook, or poll() when it has none.
// The hook can ask for `turn` through ThisWaitTurn: a hook that looks
// quickly before it runs a loop of its own must run its loop on a wait
// that comes Again, because a descriptor that keeps waking its caller for
// nothing (a flood of foreign packets) would otherwise keep the loop from
// ever running.
WaitResult WaitForDescriptor(int fd, short events, int timeoutMs, short& revents,
                             WaitTurn turn = WaitTurn::First);
// The same until `deadline` (one already passed: only look). The hook and
// poll() are given the milliseconds left, rounded up so that the wait never
// wakes just before the deadline.
WaitResult WaitForDescriptor(int fd, short events, WaitClock::time_point deadline, short& revents,
                             WaitTurn turn = WaitTurn::First);

// Inside a hook: the turn its WaitForDescriptor was given.
WaitTurn ThisWaitTurn();

// The plain poll(), for hooks that want it for part of their wait.
WaitResult PollDescriptor(int fd, short events, int timeoutMs, short& revents);

}  // namespace kernel
