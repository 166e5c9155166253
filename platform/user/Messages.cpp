// The window manager's message queues: posting from any thread, waiting
// and dispatching on the thread that owns the window.
#include "platform/user/User.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/kernel/Kernel.h"
#include "platform/user/UserState.h"

namespace user {

using namespace detail;

namespace {

bool IsLive(const QueuedMessage& m) {
    const std::shared_ptr<Window> w = m.window.lock();
    return w && w->alive.load();
}

// Drops the messages at the head of the queue whose window has died.
void DropDeadLocked(Queue& q) {
    while (!q.messages.empty() && !IsLive(q.messages.front())) q.messages.pop_front();
}

bool FiltersValid(HWND window, UINT filterMin, UINT filterMax) {
    if (window == 0 && filterMin == 0 && filterMax == 0) return true;
    kernel::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

}  // namespace

// --- Messages ----------------------------------------------------------------

BOOL PostMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
    const std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        kernel::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Queue& q = *window->queue;
    std::shared_ptr<HookSlot> hook;
    {
        std::lock_guard lock(q.mutex);
        if (q.closed) {
            kernel::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        q.messages.push_back({MSG{handle, msg, wParam, lParam}, window, q.nextSerial++});
        hook = q.hook;
        if (hook) ++hook->running;
    }
    q.arrived.notify_all();
    if (hook) {
        try {
            hook->hook();  // continues in the queue's wake hook (platform/vcl/Application.cpp
                           // Dispatcher::Wake)
        } catch (...) {
            // The message is queued whatever the hook does; a failed wake only
            // delays it until the thread next looks at its queue.
        }
        {
            std::lock_guard lock(q.mutex);
            --hook->running;
        }
        q.hookIdle.notify_all();
    }
    return 1;
}

BOOL PeekMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg || (remove != PM_NOREMOVE && remove != PM_REMOVE)) {
        kernel::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!FiltersValid(window, filterMin, filterMax)) return 0;
    Queue& q = *CurrentQueue();
    std::lock_guard lock(q.mutex);
    DropDeadLocked(q);
    if (q.messages.empty()) return 0;
    *msg = q.messages.front().msg;
    if (remove == PM_REMOVE) q.messages.pop_front();
    return 1;
}

BOOL GetMessage(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) {
        kernel::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!FiltersValid(window, filterMin, filterMax)) return -1;
    Queue& q = *CurrentQueue();
    std::unique_lock lock(q.mutex);
    for (;;) {
        DropDeadLocked(q);
        if (!q.messages.empty()) break;
        q.arrived.wait(lock);
    }
    *msg = q.messages.front().msg;
    q.messages.pop_front();
    return msg->message == WM_QUIT ? 0 : 1;
}

bool WaitForMessage(int timeoutMs) {
    Queue& q = *CurrentQueue();
    std::unique_lock lock(q.mutex);
    const auto ready = [&q] {
        DropDeadLocked(q);
        return !q.messages.empty();
    };
    if (timeoutMs < 0) {
        q.arrived.wait(lock, ready);
        return true;
    }
    return q.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) {
        kernel::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::shared_ptr<Window> window = FindOwnWindow(msg->hwnd);
    if (!window) return 0;
    // continues in the window's procedure (the lookup window's: component/Ping.cpp LookupWindowProc)
    return window->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

int DispatchPendingMessages() {
    Queue& q = *CurrentQueue();
    std::uint64_t end;
    {
        std::lock_guard lock(q.mutex);
        end = q.nextSerial;
    }
    int dispatched = 0;
    for (;;) {
        MSG msg;
        {
            std::lock_guard lock(q.mutex);
            DropDeadLocked(q);
            // Messages posted from here on have serials at or past `end`.
            if (q.messages.empty() || q.messages.front().serial >= end) break;
            msg = q.messages.front().msg;
            q.messages.pop_front();
        }
        DispatchMessage(&msg);
        ++dispatched;
    }
    return dispatched;
}

void SetQueueWakeHook(std::function<void()> hook) {
    Queue& q = *CurrentQueue();
    std::unique_lock lock(q.mutex);
    std::shared_ptr<HookSlot> old = std::move(q.hook);
    if (hook) {
        q.hook = std::make_shared<HookSlot>();
        q.hook->hook = std::move(hook);
    }
    // Posts from now on see the new hook; wait for those still calling the old.
    if (old) q.hookIdle.wait(lock, [&old] { return old->running == 0; });
}

}  // namespace user
