#include "platform/user/User.h"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kernel/Kernel.h"

// Locking. There are three kinds of lock: the class table's, the window
// table's and one per message queue. A thread holds at most one of them at a
// time, except that a queue's lock may be held while an atomic flag of a
// window is read; no lock is held while a window procedure or a wake hook
// runs, so both may call back into this library freely.

namespace user {

namespace {

constexpr int kMaxExtraBytes = 1024;

// --- Window classes --------------------------------------------------------

struct ClassRecord {
    WNDCLASS wndClass;  // the string members point into the strings below
    std::string name;
    std::string menuName;
    ATOM atom;
};

// Class names compare without regard to ASCII case, whatever the locale.
std::string ClassKey(const char* name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The class table is process-wide, as the platform's is. Entries are never
// removed, so pointers into them stay valid for the life of the process.
struct ClassTable {
    std::mutex mutex;
    std::map<std::pair<HINSTANCE, std::string>, ClassRecord> classes;
    unsigned nextAtom = 0xC000;
};

ClassTable& TheClasses() {
    // Leaked on purpose: threads still running at process exit may use it.
    static ClassTable* table = new ClassTable;
    return *table;
}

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
    bool destroying = false;      // touched by the owning thread only
};

struct WindowTable {
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::uint64_t nextHandle = 1;  // handles are never reused
};

WindowTable& TheWindows() {
    // Leaked on purpose, like the class table.
    static WindowTable* table = new WindowTable;
    return *table;
}

std::shared_ptr<Window> FindWindow(HWND handle) {
    if (handle == 0) return nullptr;
    WindowTable& t = TheWindows();
    std::lock_guard lock(t.mutex);
    const auto found = t.windows.find(handle);
    if (found == t.windows.end() || !found->second->alive.load()) return nullptr;
    return found->second;
}

// The live window `handle` when the calling thread made it; otherwise null,
// with the last error saying which was wrong.
std::shared_ptr<Window> FindOwnWindow(HWND handle) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        kernel::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (window->owner != std::this_thread::get_id()) {
        kernel::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return window;
}

// The handle dies: the table forgets it and queued messages for it will be
// dropped when they come up.
void Kill(Window& window) {
    WindowTable& t = TheWindows();
    std::lock_guard lock(t.mutex);
    window.alive.store(false);
    t.windows.erase(window.handle);
}

// Ends the thread's queue: it takes no more posts, its messages are gone and
// its windows die with it.
void CloseQueue(const std::shared_ptr<Queue>& queue) {
    std::deque<QueuedMessage> dropped;
    {
        std::lock_guard lock(queue->mutex);
        queue->closed = true;
        dropped.swap(queue->messages);
        queue->hook.reset();
    }
    std::vector<std::shared_ptr<Window>> orphans;
    {
        WindowTable& t = TheWindows();
        std::lock_guard lock(t.mutex);
        for (auto it = t.windows.begin(); it != t.windows.end();) {
            if (it->second->queue == queue) {
                it->second->alive.store(false);
                orphans.push_back(std::move(it->second));
                it = t.windows.erase(it);
            } else {
                ++it;
            }
        }
    }
    // `orphans` and `dropped` are released here, outside every lock.
}

struct ThreadQueue {
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    ~ThreadQueue() { CloseQueue(queue); }
};

const std::shared_ptr<Queue>& CurrentQueue() {
    thread_local ThreadQueue current;
    return current.queue;
}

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

// Where a window's slot for `index` is, or -1 (last error set) when there is
// none.
long SlotOf(const Window& window, int index) {
    if (index < 0 || index % 4 != 0 || static_cast<std::size_t>(index / 4) >= window.slots.size()) {
        kernel::SetLastError(ERROR_INVALID_INDEX);
        return -1;
    }
    return index / 4;
}

// The extra-bytes slot `index` of a live window, or null with the last error
// set. The table's mutex must be held.
LONG_PTR* SlotLocked(WindowTable& t, HWND handle, int index) {
    const auto found = t.windows.find(handle);
    if (handle == 0 || found == t.windows.end() || !found->second->alive.load()) {
        kernel::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const long slot = SlotOf(*found->second, index);
    if (slot < 0) return nullptr;
    return &found->second->slots[static_cast<std::size_t>(slot)];
}

}  // namespace

// --- Classes -----------------------------------------------------------------

BOOL GetClassInfo(HINSTANCE instance, const char* className, WNDCLASS* info) {
    if (!className || !info) {
        kernel::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ClassTable& t = TheClasses();
    std::lock_guard lock(t.mutex);
    const auto found = t.classes.find({instance, ClassKey(className)});
    if (found == t.classes.end()) {
        kernel::SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return 0;
    }
    *info = found->second.wndClass;
    return found->second.atom;
}

ATOM RegisterClass(const WNDCLASS* wndClass) {
    if (!wndClass || !wndClass->lpszClassName || !*wndClass->lpszClassName ||
        !wndClass->lpfnWndProc || wndClass->cbClsExtra < 0 || wndClass->cbWndExtra < 0 ||
        wndClass->cbClsExtra > kMaxExtraBytes || wndClass->cbWndExtra > kMaxExtraBytes) {
        kernel::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ClassTable& t = TheClasses();
    std::lock_guard lock(t.mutex);
    auto key = std::make_pair(wndClass->hInstance, ClassKey(wndClass->lpszClassName));
    if (t.classes.count(key) != 0) {
        kernel::SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    if (t.nextAtom > 0xFFFF) {
        kernel::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    ClassRecord& record = t.classes[std::move(key)];
    record.wndClass = *wndClass;
    record.name = wndClass->lpszClassName;
    record.menuName = wndClass->lpszMenuName ? wndClass->lpszMenuName : "";
    record.wndClass.lpszClassName = record.name.c_str();
    record.wndClass.lpszMenuName = wndClass->lpszMenuName ? record.menuName.c_str() : nullptr;
    record.atom = static_cast<ATOM>(t.nextAtom++);
    return record.atom;
}

// --- Windows -----------------------------------------------------------------

HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                    int x, int y, int width, int height, HWND parent, const void* menu,
                    HINSTANCE instance, const void* param) {
    if (!className) {
        kernel::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return 0;
    }
    WNDPROC proc = nullptr;
    int extraBytes = 0;
    {
        ClassTable& t = TheClasses();
        std::lock_guard lock(t.mutex);
        const auto found = t.classes.find({instance, ClassKey(className)});
        if (found == t.classes.end()) {
            kernel::SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return 0;
        }
        proc = found->second.wndClass.lpfnWndProc;
        extraBytes = found->second.wndClass.cbWndExtra;
    }
    if (parent != 0 && !FindWindow(parent)) {
        kernel::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }

    auto window = std::make_shared<Window>();
    window->owner = std::this_thread::get_id();
    window->queue = CurrentQueue();
    window->proc = proc;
    window->slots.assign(static_cast<std::size_t>(extraBytes / 4), 0);
    {
        WindowTable& t = TheWindows();
        std::lock_guard lock(t.mutex);
        if (t.nextHandle > 0xFFFFFFFFu) {
            kernel::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        window->handle = static_cast<HWND>(t.nextHandle++);
        t.windows.emplace(window->handle, window);
    }
    const HWND handle = window->handle;

    CREATESTRUCT create{param, instance, menu, parent, height, width, y, x,
                        style, windowName, className, exStyle};
    const auto createParam = reinterpret_cast<LPARAM>(&create);
    try {
        if (proc(handle, WM_NCCREATE, 0, createParam) == 0) {
            if (window->alive.load() && !window->destroying) {
                window->destroying = true;
                proc(handle, WM_NCDESTROY, 0, 0);
                Kill(*window);
            }
            return 0;
        }
        if (!window->alive.load()) return 0;  // it destroyed itself
        if (proc(handle, WM_CREATE, 0, createParam) == -1) {
            DestroyWindow(handle);
            return 0;
        }
    } catch (...) {
        // A procedure that throws during creation leaves no half-made window.
        Kill(*window);
        throw;
    }
    return window->alive.load() ? handle : 0;
}

BOOL DestroyWindow(HWND handle) {
    const std::shared_ptr<Window> window = FindOwnWindow(handle);
    if (!window) return 0;
    if (window->destroying) return 1;
    window->destroying = true;
    try {
        window->proc(handle, WM_DESTROY, 0, 0);
        window->proc(handle, WM_NCDESTROY, 0, 0);
    } catch (...) {
        Kill(*window);
        throw;
    }
    Kill(*window);
    return 1;
}

BOOL IsWindow(HWND window) { return FindWindow(window) ? 1 : 0; }

LONG_PTR SetWindowLong(HWND handle, int index, LONG_PTR value) {
    WindowTable& t = TheWindows();
    std::lock_guard lock(t.mutex);
    LONG_PTR* slot = SlotLocked(t, handle, index);
    return slot ? std::exchange(*slot, value) : 0;
}

LONG_PTR GetWindowLong(HWND handle, int index) {
    WindowTable& t = TheWindows();
    std::lock_guard lock(t.mutex);
    const LONG_PTR* slot = SlotLocked(t, handle, index);
    return slot ? *slot : 0;
}

LRESULT DefWindowProc(HWND, UINT msg, WPARAM, LPARAM) {
    // Creation goes on only when WM_NCCREATE is answered with non-zero.
    return msg == WM_NCCREATE ? 1 : 0;
}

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
            hook->hook();  // continues in the queue's wake hook (platform/vcl/Application.cpp Dispatcher::Wake)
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
