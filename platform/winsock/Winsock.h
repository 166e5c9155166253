// Stand-in for the sockets library: start-up counting, address text
// conversion and name lookup, blocking and asynchronous.
//
// Lookups go through one process-wide resolver, the system's (getaddrinfo,
// IPv4 only, so /etc/hosts and nsswitch apply) unless a test installs its
// own. Error codes are the library's (11001 host not found, ...), left in the
// thread's last-error value; WSAGetLastError reads the same value.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"
#include "platform/user/User.h"

namespace winsock {

enum : int {
    WSAEINTR = 10004,
    WSAEFAULT = 10014,
    WSAEALREADY = 10037,
    WSAEINVAL = 10022,
    WSAENOBUFS = 10055,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

inline constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFFu;
inline constexpr short AF_INET = 2;
inline constexpr int SOCKET_ERROR = -1;

struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    WORD iMaxSockets;
    WORD iMaxUdpDg;
    char* lpVendorInfo;
};

struct in_addr {
    std::uint32_t s_addr;  // network byte order
};

// The host entry layout. In a buffer filled by WSAAsyncGetHostByName every
// pointer points into that same buffer.
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;  // null-terminated; each entry h_length bytes
};

// Counted start-up: each successful call needs one WSACleanup. Only version
// 1.1 (and up to 2.2) is offered; anything below 1.1 gives WSAVERNOTSUPPORTED,
// a higher request is granted 2.2. The version word holds the major number in
// its low byte (1.1 is 257). A null `data` gives WSAEFAULT. The result is the
// error itself (0 on success), not the last-error value.
//
// The count is process-wide, as the platform's is. Nothing else here depends
// on it: address conversion and lookups work whether or not it is started.
int WSAStartup(WORD versionRequested, WSAData* data);
// 0, or SOCKET_ERROR with WSANOTINITIALISED when there is no start-up left
// to clean up (the count never goes below 0).
int WSACleanup();
// How many WSAStartup calls are not yet cleaned up.
int WSAStartupCount();

// The address texts accepted: one to four parts, each decimal, octal with a
// leading 0 or hexadecimal with 0x; the last part fills the remaining bytes;
// text after a white-space character is ignored. INADDR_NONE otherwise,
// also for a null pointer.
std::uint32_t inet_addr(const char* text);
// Dotted text of an address, in a per-thread buffer valid until the next call.
char* inet_ntoa(in_addr address);

// Blocking lookup. The entry lives in per-thread storage until the next call.
// An empty name gives the local host (127.0.0.1) at once, without a lookup.
// nullptr on failure with the error in the last-error value (WSAEFAULT for a
// null name).
hostent* gethostbyname(const char* name);

int WSAGetLastError();
void WSASetLastError(int code);

// Starts a lookup on a worker thread and returns its task handle at once
// (never 0), or 0 with WSAGetLastError set when refused (null window:
// WSAEINVAL; null name or buffer: WSAEFAULT). Exactly one message `msg` is
// posted to `window` per lookup that is not cancelled: WParam the handle,
// LParam the error in its high 16 bits and the needed length in its low 16.
// On success the host entry is written into `buffer` first; an entry longer
// than `length` completes with WSAENOBUFS and nothing written. The needed
// length is given on success and with WSAENOBUFS (at most 65535), 0 after a
// failed lookup. An empty name completes as a failed lookup (host not found).
//
// The entry starts at the first byte of the buffer; align the buffer for
// hostent (alignas(winsock::hostent)) to read it in place.
//
// The buffer must stay valid until the message arrives or a cancel returns
// 0; it is touched only while the lookup is still wanted, under the lock that
// WSACancelAsyncRequest takes, so freeing it right after a successful cancel
// is safe. A window that is destroyed without a cancel loses its message.
//
// Lookups run on at most kMaxLookupThreads detached threads at once; more
// wait in a queue for the next free one, so a flood of lookups cannot use up
// the process's threads. At most kMaxPendingLookups may be pending; more are
// refused with WSAENOBUFS. A lookup thread is never joined or interrupted:
// one stuck in the system resolver ends with the process.
//
// The message is posted under the lookup lock, so the window thread's wake
// hook (user::SetQueueWakeHook) runs under it too and must not call the
// functions here.
HANDLE WSAAsyncGetHostByName(user::HWND window, UINT msg, const char* name, char* buffer, int length);
inline constexpr int kMaxLookupThreads = 8;
inline constexpr int kMaxPendingLookups = 1024;

// The two halves of a completion message's LParam.
inline constexpr int WSAGETASYNCERROR(user::LPARAM lParam) {
    return static_cast<int>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFFu);
}
inline constexpr int WSAGETASYNCBUFLEN(user::LPARAM lParam) {
    return static_cast<int>(static_cast<std::uint32_t>(lParam) & 0xFFFFu);
}

// 0 when the lookup was still pending: from then on nothing is written into
// its buffer and no message is posted. Non-zero, with WSAGetLastError set,
// for a lookup that has already completed (WSAEALREADY) or an
// unknown handle (WSAEINVAL). A lookup already cancelled counts as unknown;
// so does one that completed very long ago (the last 1024 completions are
// remembered).
int WSACancelAsyncRequest(HANDLE task);

// Waits until no lookup is queued or running on a lookup thread, abandoned
// ones included, or `timeoutMs` passes; true when idle. For tests.
bool WaitForAsyncLookupsIdle(int timeoutMs);

// Test seam: while non-zero, every WSAStartup fails with this code.
void SetStartupFailure(int error);

// --- Resolver seam ---------------------------------------------------------

struct Resolution {
    int error = 0;  // 0 or one of the 1100x codes
    std::string name;
    std::vector<std::string> aliases;
    std::vector<std::uint32_t> addresses;  // network byte order
};
using Resolver = std::function<Resolution(const std::string& name)>;

// Replaces the resolver for every later lookup (blocking and asynchronous);
// an empty function puts the system resolver back. The resolver may be called
// from worker threads, several at a time, and may still be called once after
// it has been replaced, by a lookup that had already started; whatever it
// captures must stay valid for that (hold it through a shared_ptr).
// A resolver that throws fails the lookup with WSANO_RECOVERY; one that
// reports success without an address fails it with WSANO_DATA.
void SetResolver(Resolver resolver);
// getaddrinfo for IPv4 with the canonical name: EAI_NONAME gives
// WSAHOST_NOT_FOUND, EAI_AGAIN WSATRY_AGAIN, EAI_NODATA WSANO_DATA, any other
// failure WSANO_RECOVERY. It reports no aliases.
Resolution SystemResolve(const std::string& name);

// Writes `entry` into `buffer` as a hostent whose pointers point into the
// buffer. Returns the bytes needed; writes nothing when that exceeds `length`
// or `buffer` is null. The hostent sits at the first byte; the pointer arrays
// after it are aligned for pointers whatever the buffer's own alignment, so
// the needed size may depend on where the buffer lies (a null buffer counts
// as aligned). Never writes at or past buffer + length. Sizes beyond INT_MAX
// are reported as INT_MAX.
int WriteHostEntry(const Resolution& entry, char* buffer, int length);

}  // namespace winsock
