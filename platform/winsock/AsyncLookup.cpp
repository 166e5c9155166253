// Asynchronous name lookups: WSAAsyncGetHostByName hands a name to a small
// pool of lookup threads; the answer is written into the caller's buffer and
// reported by a message posted to the caller's window.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/winsock/Resolver.h"
#include "platform/winsock/Winsock.h"

namespace winsock {

namespace {

struct Task {
    HANDLE handle;
    user::HWND window;
    UINT msg;
    std::string name;
    // The caller's buffer. Only ever touched under Lookups::mutex, after
    // checking that the task is still the pending one for its handle.
    char* buffer;
    int length;
};

constexpr std::size_t kRememberedCompletions = 1024;

struct Lookups {
    std::mutex mutex;
    std::condition_variable idle;
    // Lookups still wanted, by handle. A cancel removes its task from here;
    // the lookup thread finds it gone and drops its result.
    std::unordered_map<HANDLE, std::shared_ptr<Task>> pending;
    // Tasks waiting for a lookup thread, cancelled ones included.
    std::deque<std::shared_ptr<Task>> waiting;
    // Recently completed handles, so a late cancel can say "already done".
    std::deque<HANDLE> completedOrder;
    std::unordered_set<HANDLE> completed;
    HANDLE lastHandle = 0;
    int threads = 0;  // lookup threads alive
    int busy = 0;     // tasks waiting or being resolved
};

Lookups& TheLookups() {
    // Leaked on purpose: lookup threads are detached and may outlive main,
    // so the state they lock must never be destroyed.
    static Lookups* lookups = new Lookups;
    return *lookups;
}

HANDLE NextHandleLocked(Lookups& l) {
    // Handles run 1..INT32_MAX and wrap; one still pending or remembered as
    // completed is skipped, so a handle never names two live lookups.
    for (;;) {
        l.lastHandle = l.lastHandle == INT32_MAX ? 1 : l.lastHandle + 1;
        if (l.pending.count(l.lastHandle) == 0 && l.completed.count(l.lastHandle) == 0) return l.lastHandle;
    }
}

void RememberCompletedLocked(Lookups& l, HANDLE handle) {
    l.completed.insert(handle);
    l.completedOrder.push_back(handle);
    if (l.completedOrder.size() > kRememberedCompletions) {
        l.completed.erase(l.completedOrder.front());
        l.completedOrder.pop_front();
    }
}

// Ends a lookup that is still wanted: the entry goes into the caller's buffer
// and the message is posted, both under the lock, so a cancel either comes
// first and prevents both or comes after and is refused.
void CompleteLocked(Lookups& l, const std::shared_ptr<Task>& task, const Resolution& r) {
    const auto found = l.pending.find(task->handle);
    if (found == l.pending.end() || found->second != task) return;  // cancelled
    l.pending.erase(found);
    RememberCompletedLocked(l, task->handle);

    int error = r.error;
    int needed = 0;
    if (error == 0) {
        needed = WriteHostEntry(r, task->buffer, 0);  // measures only
        if (needed > task->length)
            error = WSAENOBUFS;
        else if (user::IsWindow(task->window))
            WriteHostEntry(r, task->buffer, task->length);
    }
    const auto low = static_cast<std::uint32_t>(std::min(needed, 0xFFFF));
    const auto high = static_cast<std::uint32_t>(error) & 0xFFFFu;
    // The window may have died meanwhile; then the message is simply lost.
    // continues in platform/user/Messages.cpp PostMessage, then on the window's thread
    user::PostMessage(task->window, task->msg, static_cast<user::WPARAM>(task->handle),
                      static_cast<user::LPARAM>((high << 16) | low));
}

void FinishedOneLocked(Lookups& l) {
    if (--l.busy == 0) l.idle.notify_all();
}

// A lookup thread: takes waiting tasks until there are none, then ends. It
// holds only the tasks it took (co-owned with the pending table) and the
// leaked lookup state.
void LookupThread() {
    Lookups& l = TheLookups();
    std::unique_lock lock(l.mutex);
    for (;;) {
        if (l.waiting.empty()) {
            --l.threads;
            return;
        }
        const std::shared_ptr<Task> task = std::move(l.waiting.front());
        l.waiting.pop_front();
        const auto found = l.pending.find(task->handle);
        if (found == l.pending.end() || found->second != task) {
            FinishedOneLocked(l);  // cancelled before it started
            continue;
        }
        lock.unlock();
        // The result stays in this thread's storage until the check above is
        // repeated under the lock.
        // continues in Resolver.cpp Resolve → SystemResolve (SystemResolve.cpp), then CompleteLocked
        const Resolution r =
            task->name.empty() ? detail::Failure(WSAHOST_NOT_FOUND) : detail::Resolve(task->name);
        lock.lock();
        CompleteLocked(l, task, r);
        FinishedOneLocked(l);
    }
}

}  // namespace

// --- Asynchronous lookup -----------------------------------------------------

HANDLE WSAAsyncGetHostByName(user::HWND window, UINT msg, const char* name, char* buffer, int length) {
    if (window == 0 || !user::IsWindow(window)) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    if (!name || !buffer || length < 0) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    auto task = std::make_shared<Task>();
    task->window = window;
    task->msg = msg;
    task->name = name;
    task->buffer = buffer;
    task->length = length;

    Lookups& l = TheLookups();
    std::lock_guard lock(l.mutex);
    if (l.pending.size() >= static_cast<std::size_t>(kMaxPendingLookups)) {
        WSASetLastError(WSAENOBUFS);
        return 0;
    }
    task->handle = NextHandleLocked(l);
    if (l.threads < kMaxLookupThreads) {
        try {
            std::thread(LookupThread).detach();  // continues in LookupThread, on that thread
            ++l.threads;
        } catch (const std::system_error&) {
            // No new thread. The ones alive will get to the task; with none
            // alive it would wait forever, so it is refused instead.
            if (l.threads == 0) {
                WSASetLastError(WSAENOBUFS);
                return 0;
            }
        }
    }
    l.pending.emplace(task->handle, task);
    l.waiting.push_back(task);
    ++l.busy;
    return task->handle;
}

int WSACancelAsyncRequest(HANDLE task) {
    Lookups& l = TheLookups();
    std::lock_guard lock(l.mutex);
    if (l.pending.erase(task) != 0) return 0;
    WSASetLastError(l.completed.count(task) != 0 ? WSAEALREADY : WSAEINVAL);
    return SOCKET_ERROR;
}

bool WaitForAsyncLookupsIdle(int timeoutMs) {
    Lookups& l = TheLookups();
    std::unique_lock lock(l.mutex);
    return l.idle.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                           [&l] { return l.busy == 0; });
}

}  // namespace winsock
