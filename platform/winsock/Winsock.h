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
// 1.1 (and up to 2.2) is offered; anything below 1.1 gives WSAVERNOTSUPPORTED.
int WSAStartup(WORD versionRequested, WSAData* data);
int WSACleanup();
// How many WSAStartup calls are not yet cleaned up.
int WSAStartupCount();

// Classic address text rules: one to four parts, each decimal, octal with a
// leading 0 or hexadecimal with 0x; the last part fills the remaining bytes;
// text after a white-space character is ignored. INADDR_NONE otherwise.
std::uint32_t inet_addr(const char* text);
// Dotted text of an address, in a per-thread buffer valid until the next call.
char* inet_ntoa(in_addr address);

// Blocking lookup. The entry lives in per-thread storage until the next call.
// An empty name gives the local host (127.0.0.1) at once. nullptr on failure
// with the error in the last-error value.
hostent* gethostbyname(const char* name);

int WSAGetLastError();
void WSASetLastError(int code);

// Starts a lookup on a worker thread and returns its task handle at once
// (never 0), or 0 with WSAGetLastError set when refused (null window:
// WSAEINVAL; null name or buffer: WSAEFAULT). Exactly one message `msg` is
// posted to `window` per lookup that is not cancelled: WParam the handle,
// LParam the error in its high 16 bits and the needed length in its low 16.
// On success the host entry is written into `buffer` first; an entry longer
// than `length` completes with WSAENOBUFS and nothing written.
HANDLE WSAAsyncGetHostByName(user::HWND window, UINT msg, const char* name, char* buffer,
                             int length);

// 0 when the lookup was still pending: from then on nothing is written into
// its buffer and no message is posted. Non-zero, with WSAGetLastError set,
// for a lookup that has already completed (WSAEALREADY) or an
// unknown handle (WSAEINVAL).
int WSACancelAsyncRequest(HANDLE task);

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
// from worker threads, several at a time.
void SetResolver(Resolver resolver);
Resolution SystemResolve(const std::string& name);

// Writes `entry` into `buffer` as a hostent whose pointers point into the
// buffer. Returns the bytes needed; writes nothing when that exceeds `length`.
int WriteHostEntry(const Resolution& entry, char* buffer, int length);

}  // namespace winsock
