// The window manager's windows: window classes, creating and destroying
// windows, their extra-bytes slots. Posting and dispatching messages is
// Messages.cpp.
#include "platform/user/User.h"

#include <map>
#include <string>
#include <utility>

#include "platform/kernel/Kernel.h"
#include "platform/user/UserState.h"

namespace user {

using namespace detail;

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

namespace detail {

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

namespace {

struct ThreadQueue {
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    ~ThreadQueue() { CloseQueue(queue); }
};

}  // namespace

const std::shared_ptr<Queue>& CurrentQueue() {
    thread_local ThreadQueue current;
    return current.queue;
}

}  // namespace detail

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
    if (!wndClass || !wndClass->lpszClassName || !*wndClass->lpszClassName || !wndClass->lpfnWndProc ||
        wndClass->cbClsExtra < 0 || wndClass->cbWndExtra < 0 || wndClass->cbClsExtra > kMaxExtraBytes ||
        wndClass->cbWndExtra > kMaxExtraBytes) {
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

HWND CreateWindowEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, const void* menu, HINSTANCE instance,
                    const void* param) {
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

    CREATESTRUCT create{param, instance, menu,  parent,     height,    width,
                        y,     x,        style, windowName, className, exStyle};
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

}  // namespace user
