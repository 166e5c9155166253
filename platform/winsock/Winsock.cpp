#include "platform/winsock/Winsock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/kernel/Kernel.h"

namespace winsock {

namespace {

// --- Start-up ----------------------------------------------------------------

// The start-up count is process-wide, as the platform's is. A namespace-scope
// atomic is constant-initialised and never destroyed, so late callers at exit
// are safe.
std::atomic<int> g_startups{0};
std::atomic<int> g_startupFailure{0};  // test seam: the error every start-up gives

constexpr WORD kHighestVersion = 0x0202;  // 2.2

// --- Address bytes -----------------------------------------------------------

// An address in network byte order is its four bytes in memory order.
std::uint32_t FromBytes(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    const std::array<unsigned char, 4> bytes{static_cast<unsigned char>(a),
                                             static_cast<unsigned char>(b),
                                             static_cast<unsigned char>(c),
                                             static_cast<unsigned char>(d)};
    std::uint32_t address;
    std::memcpy(&address, bytes.data(), sizeof address);
    return address;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The C locale's white space; bytes above 127 are never white space here.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c, int base) {
    int value;
    if (IsDigit(c))
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else
        return -1;
    return value < base ? value : -1;
}

// --- Resolver ----------------------------------------------------------------

struct ResolverSlot {
    std::mutex mutex;
    std::shared_ptr<const Resolver> resolver;  // null: the system's
};

ResolverSlot& TheResolver() {
    // Leaked on purpose: lookup threads still inside a resolver at process
    // exit come back to it after static destruction has begun.
    static ResolverSlot* slot = new ResolverSlot;
    return *slot;
}

Resolution Failure(int error) {
    Resolution r;
    r.error = error;
    return r;
}

// Runs the current resolver and makes its answer one the callers can rely
// on: an error code that fits the completion's 16 bits, and at least one
// address on success.
Resolution Resolve(const std::string& name) {
    std::shared_ptr<const Resolver> resolver;
    {
        ResolverSlot& slot = TheResolver();
        std::lock_guard lock(slot.mutex);
        resolver = slot.resolver;
    }
    Resolution r;
    try {
        r = resolver ? (*resolver)(name) : SystemResolve(name);
    } catch (...) {
        return Failure(WSANO_RECOVERY);
    }
    if (r.error < 0 || r.error > 0xFFFF) return Failure(WSANO_RECOVERY);
    if (r.error == 0 && r.addresses.empty()) return Failure(WSANO_DATA);
    return r;
}

Resolution LocalHost() {
    Resolution r;
    r.name = "localhost";
    r.addresses.push_back(FromBytes(127, 0, 0, 1));
    return r;
}

// --- Asynchronous lookups ----------------------------------------------------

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
        if (l.pending.count(l.lastHandle) == 0 && l.completed.count(l.lastHandle) == 0)
            return l.lastHandle;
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
    // continues in platform/user/User.cpp PostMessage, then on the window's thread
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
        // continues in Resolve → SystemResolve (SystemResolve.cpp), then CompleteLocked
        const Resolution r = task->name.empty() ? Failure(WSAHOST_NOT_FOUND) : Resolve(task->name);
        lock.lock();
        CompleteLocked(l, task, r);
        FinishedOneLocked(l);
    }
}

}  // namespace

// --- Start-up ----------------------------------------------------------------

int WSAStartup(WORD versionRequested, WSAData* data) {
    if (!data) return WSAEFAULT;
    if (const int failure = g_startupFailure.load()) return failure;
    const int major = versionRequested & 0xFF;
    const int minor = versionRequested >> 8;
    *data = WSAData{};
    data->wHighVersion = kHighestVersion;
    std::snprintf(data->szDescription, sizeof data->szDescription, "Vantrel sockets");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
    if (major < 1 || (major == 1 && minor < 1)) {
        data->wVersion = kHighestVersion;
        return WSAVERNOTSUPPORTED;
    }
    data->wVersion =
        (major > 2 || (major == 2 && minor > 2)) ? kHighestVersion : versionRequested;
    g_startups.fetch_add(1);
    return 0;
}

int WSACleanup() {
    int count = g_startups.load();
    do {
        if (count <= 0) {
            WSASetLastError(WSANOTINITIALISED);
            return SOCKET_ERROR;
        }
    } while (!g_startups.compare_exchange_weak(count, count - 1));
    return 0;
}

int WSAStartupCount() { return g_startups.load(); }

void SetStartupFailure(int error) { g_startupFailure.store(error); }

// --- Address text ------------------------------------------------------------

std::uint32_t inet_addr(const char* text) {
    if (!text) return INADDR_NONE;
    std::array<std::uint32_t, 3> leading{};
    std::size_t count = 0;  // leading parts, each followed by a dot
    std::uint64_t value = 0;
    const char* p = text;
    for (;;) {
        // Each part is a C-style number: 0x... hexadecimal, 0... octal,
        // otherwise decimal. A "0x" with no hex digit after it is the number
        // 0 followed by an 'x', which then fails the trailing-text check.
        if (!IsDigit(*p)) return INADDR_NONE;
        int base = 10;
        if (*p == '0') {
            base = 8;
            if ((p[1] == 'x' || p[1] == 'X') && IsHexDigit(p[2])) {
                base = 16;
                p += 2;
            }
        }
        value = 0;
        for (int d; (d = DigitValue(*p, base)) >= 0; ++p) {
            // Saturating just above 32 bits keeps the product in range while
            // the remaining digits are read.
            value = std::min<std::uint64_t>(value * base + d, 0x100000000ull);
        }
        if (value > 0xFFFFFFFFull) return INADDR_NONE;
        if (*p != '.') break;
        if (count == leading.size() || value > 0xFF) return INADDR_NONE;
        leading[count++] = static_cast<std::uint32_t>(value);
        ++p;
    }
    if (*p != '\0' && !IsSpace(*p)) return INADDR_NONE;

    // The last part fills every byte the leading parts did not: a, a.b (b is
    // 24 bits), a.b.c (c is 16 bits), a.b.c.d.
    static constexpr std::array<std::uint64_t, 4> kLastMax{0xFFFFFFFFull, 0xFFFFFFull, 0xFFFFull,
                                                           0xFFull};
    if (value > kLastMax[count]) return INADDR_NONE;
    std::uint32_t host = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < count; ++i) host |= leading[i] << (24 - 8 * i);
    return FromBytes(host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF, host & 0xFF);
}

char* inet_ntoa(in_addr address) {
    thread_local char text[16];
    unsigned char bytes[4];
    std::memcpy(bytes, &address.s_addr, sizeof bytes);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

// --- Blocking lookup ---------------------------------------------------------

hostent* gethostbyname(const char* name) {
    if (!name) {
        WSASetLastError(WSAEFAULT);
        return nullptr;
    }
    const Resolution r = *name ? Resolve(name) : LocalHost();
    if (r.error != 0) {
        WSASetLastError(r.error);
        return nullptr;
    }
    // max_align_t units keep the entry aligned for hostent.
    thread_local std::vector<std::max_align_t> storage;
    const int needed = WriteHostEntry(r, nullptr, 0);
    if (needed == INT_MAX) {
        WSASetLastError(WSANO_RECOVERY);
        return nullptr;
    }
    const std::size_t units =
        (static_cast<std::size_t>(needed) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    if (storage.size() < units) storage.resize(units);
    char* const buffer = reinterpret_cast<char*>(storage.data());
    WriteHostEntry(r, buffer, static_cast<int>(storage.size() * sizeof(std::max_align_t)));
    return reinterpret_cast<hostent*>(buffer);
}

int WSAGetLastError() { return static_cast<int>(kernel::GetLastError()); }

void WSASetLastError(int code) { kernel::SetLastError(static_cast<DWORD>(code)); }

// --- Asynchronous lookup -----------------------------------------------------

HANDLE WSAAsyncGetHostByName(user::HWND window, UINT msg, const char* name, char* buffer,
                             int length) {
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

// --- Resolver seam -----------------------------------------------------------

void SetResolver(Resolver resolver) {
    std::shared_ptr<const Resolver> installed;
    if (resolver) installed = std::make_shared<const Resolver>(std::move(resolver));
    ResolverSlot& slot = TheResolver();
    std::lock_guard lock(slot.mutex);
    slot.resolver.swap(installed);
    // The old resolver is released here unless a lookup still holds it.
}

int WriteHostEntry(const Resolution& entry, char* buffer, int length) {
    constexpr std::size_t kPointer = sizeof(char*);
    constexpr std::size_t kLimit = INT_MAX;
    const auto base = reinterpret_cast<std::uintptr_t>(buffer);

    // Lay the entry out: hostent, alias pointers, address pointers, address
    // bytes, name, alias texts. Every size is added with a check, so hostile
    // lengths cannot wrap the total.
    std::size_t size = sizeof(hostent);
    bool tooBig = false;
    const auto add = [&](std::size_t count, std::size_t each) {
        if (tooBig || (each != 0 && count > (kLimit - size) / each))
            tooBig = true;
        else
            size += count * each;
    };
    const std::size_t misalignment = (base + size) % alignof(char*);
    add(misalignment == 0 ? 0 : alignof(char*) - misalignment, 1);
    const std::size_t aliasesAt = size;
    add(entry.aliases.size(), kPointer);
    add(1, kPointer);
    const std::size_t listAt = size;
    add(entry.addresses.size(), kPointer);
    add(1, kPointer);
    const std::size_t bytesAt = size;
    add(entry.addresses.size(), 4);
    const std::size_t nameAt = size;
    add(entry.name.size(), 1);
    add(1, 1);
    for (const std::string& alias : entry.aliases) {
        add(alias.size(), 1);
        add(1, 1);
    }
    if (tooBig) return INT_MAX;
    const int needed = static_cast<int>(size);
    if (!buffer || length < needed) return needed;

    char* const nullPointer = nullptr;
    const hostent host{
        buffer + nameAt,
        reinterpret_cast<char**>(buffer + aliasesAt),
        AF_INET,
        4,
        reinterpret_cast<char**>(buffer + listAt),
    };
    // Everything is stored with memcpy: the buffer need not be aligned for
    // hostent, and the stores must not assume it.
    std::memcpy(buffer, &host, sizeof host);

    std::size_t text = nameAt;
    const auto putText = [&](const std::string& s) {
        char* const at = buffer + text;
        std::memcpy(at, s.data(), s.size());
        at[s.size()] = '\0';
        text += s.size() + 1;
        return at;
    };
    putText(entry.name);
    for (std::size_t i = 0; i < entry.aliases.size(); ++i) {
        char* const at = putText(entry.aliases[i]);
        std::memcpy(buffer + aliasesAt + i * kPointer, &at, kPointer);
    }
    std::memcpy(buffer + aliasesAt + entry.aliases.size() * kPointer, &nullPointer, kPointer);
    for (std::size_t i = 0; i < entry.addresses.size(); ++i) {
        char* const at = buffer + bytesAt + 4 * i;
        std::memcpy(at, &entry.addresses[i], 4);
        std::memcpy(buffer + listAt + i * kPointer, &at, kPointer);
    }
    std::memcpy(buffer + listAt + entry.addresses.size() * kPointer, &nullPointer, kPointer);
    return needed;
}

}  // namespace winsock
