#include "platform/winsock/Winsock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/winsock/Resolver.h"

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
    const std::array<unsigned char, 4> bytes{static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                             static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t address;
    std::memcpy(&address, bytes.data(), sizeof address);
    return address;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The C locale's white space; bytes above 127 are never white space here.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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

// --- Local host --------------------------------------------------------------

Resolution LocalHost() {
    Resolution r;
    r.name = "localhost";
    r.addresses.push_back(FromBytes(127, 0, 0, 1));
    return r;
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
    data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? kHighestVersion : versionRequested;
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

namespace {

// The usual text, four decimal parts of 0 to 255 without a leading zero and
// nothing after them, read in one pass; false for anything else (octal or
// hexadecimal parts, fewer parts, trailing blanks, any fault), which the
// general reading below then takes.
bool QuickDottedQuad(const char* p, std::uint32_t& address) {
    std::uint32_t host = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.') return false;
        if (!IsDigit(*p)) return false;
        if (*p == '0' && (IsDigit(p[1]) || p[1] == 'x' || p[1] == 'X')) return false;
        std::uint32_t value = 0;
        for (int digits = 0; IsDigit(*p); ++p) {
            if (++digits > 3) return false;
            value = value * 10 + static_cast<std::uint32_t>(*p - '0');
        }
        if (value > 0xFF) return false;
        host = host << 8 | value;
    }
    if (*p != '\0') return false;
    address = FromBytes(host >> 24, (host >> 16) & 0xFF, (host >> 8) & 0xFF, host & 0xFF);
    return true;
}

}  // namespace

std::uint32_t inet_addr(const char* text) {
    if (!text) return INADDR_NONE;
    // A range run hands every address over as this text.
    if (std::uint32_t quick = 0; QuickDottedQuad(text, quick)) return quick;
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
    static constexpr std::array<std::uint64_t, 4> kLastMax{0xFFFFFFFFull, 0xFFFFFFull, 0xFFFFull, 0xFFull};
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
    const Resolution r = *name ? detail::Resolve(name) : LocalHost();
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
