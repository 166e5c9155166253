// What the window manager's two halves share, private to platform/user:
// the windows and the per-thread message queues they post to. User.cpp
// makes and destroys windows; Messages.cpp posts, waits and dispatches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/user/User.h"

// Locking. There are three kinds of lock: the class table's, the window
// table's and one per message queue. A thread holds at most one of them at a
// time, except that a queue's lock may be held while an atomic flag of a
// window is read; no lock is held while a window procedure or a wake hook
// runs, so both may call back into this library freely.

namespace user::detail {

// --- Queues ----------------------------------------------------------------

struct Window;

struct QueuedMessage {
    MSG msg;
    std::weak_ptr<Window> window;
    std::uint64_t serial;
};

// A wake hook and the number of its calls now running.
struct HookSlot {
    std::function<void()> hook;
    int running = 0;
};

// One thread's queue. It is shared by the thread and by every window the
// thread owns, so a post that found the window a moment before the thread
// ended still has a live queue to lock; it then sees `closed`.
struct Queue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::condition_variable hookIdle;
    std::deque<QueuedMessage> messages;
    std::uint64_t nextSerial = 0;
    bool closed = false;
    std::shared_ptr<HookSlot> hook;
};

// --- Windows ---------------------------------------------------------------

struct Window {
    HWND handle = 0;
    std::thread::id owner;
    std::shared_ptr<Queue> queue;
    WNDPROC proc = nullptr;
    std::vector<LONG_PTR> slots;  // guarded by the window table's mutex
    std::atomic<bool> alive{true};
    bool destroying = false;  // touched by the owning thread only
};

struct WindowTable {
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::uint64_t nextHandle = 1;  // handles are never reused
};

// The process-wide window table.
WindowTable& TheWindows();
// The live window `handle`, or null.
std::shared_ptr<Window> FindWindow(HWND handle);
// The live window `handle` when the calling thread made it; otherwise null,
// with the last error saying which was wrong.
std::shared_ptr<Window> FindOwnWindow(HWND handle);
// The calling thread's queue, made on first use and closed with the thread.
const std::shared_ptr<Queue>& CurrentQueue();

}  // namespace user::detail
