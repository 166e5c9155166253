// The host-entry writer behind the asynchronous lookup, with names, aliases
// and address lists of every size up to and past the buffer, and buffers at
// every alignment: it reports what it needs, writes nothing when that does
// not fit, and otherwise writes an entry that reads back whole and lies
// entirely inside the buffer.
//
// Input: flags, buffer length (2), name length (2), alias count, address
// count (2), then bytes that fill the texts and addresses in turn. Flag 1:
// the lookup's own 1025-byte buffer instead; bits 4-6: the misalignment.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/winsock/Winsock.h"
#include "tests/fuzz/Finding.h"

namespace {

using winsock::hostent;
using winsock::Resolution;

bool Inside(const char* buffer, std::size_t length, const void* p, std::size_t n) {
    const auto b = reinterpret_cast<std::uintptr_t>(buffer);
    const auto q = reinterpret_cast<std::uintptr_t>(p);
    return q >= b && q <= b + length && n <= b + length - q;
}

// A NUL-terminated text starting inside the buffer and ending inside it.
bool TextInside(const char* buffer, std::size_t length, const char* text, const std::string& expected) {
    if (!Inside(buffer, length, text, expected.size() + 1)) return false;
    return std::memcmp(text, expected.data(), expected.size()) == 0 && text[expected.size()] == '\0';
}

// The least the entry can take: the record, both lists with their
// terminators, the address bytes and every text with its terminator.
std::size_t Least(const Resolution& r) {
    std::size_t n = sizeof(hostent) + (r.aliases.size() + 1) * sizeof(char*) +
                    (r.addresses.size() + 1) * sizeof(char*) + 4 * r.addresses.size() + r.name.size() + 1;
    for (const std::string& a : r.aliases) n += a.size() + 1;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 8;
    if (size < kHeader) return 0;
    const std::uint8_t flags = data[0];
    const std::size_t length = (flags & 1) ? 1025 : static_cast<std::size_t>(data[1] << 8 | data[2]);
    const std::size_t nameLength = static_cast<std::size_t>(data[3] << 8 | data[4]) % 4096;
    const std::size_t aliasCount = data[5] % 64;
    const std::size_t addressCount = static_cast<std::size_t>(data[6] << 8 | data[7]) % 1024;
    const std::size_t shift = (flags >> 4) & 7;

    std::size_t at = kHeader;
    const auto next = [&]() -> std::uint8_t {
        if (size == kHeader) return 'n';
        const std::uint8_t b = data[at];
        at = at + 1 < size ? at + 1 : kHeader;
        return b;
    };
    // Texts without NUL: a C string cannot hold one.
    const auto text = [&](std::size_t n) {
        std::string s(n, 'x');
        for (char& c : s) c = static_cast<char>(next() | 1);
        return s;
    };
    Resolution entry;
    entry.name = text(nameLength);
    for (std::size_t i = 0; i < aliasCount; ++i) entry.aliases.push_back(text(next() % 80));
    for (std::size_t i = 0; i < addressCount; ++i) {
        std::uint32_t a = 0;
        for (int k = 0; k < 4; ++k) a = a << 8 | next();
        entry.addresses.push_back(a);
    }

    // The buffer exactly `length` bytes long at `shift` past an allocation
    // boundary; the bytes before it are watched too.
    const auto backing = std::make_unique<char[]>(shift + length + 1);
    char* const buffer = backing.get() + shift;
    std::memset(backing.get(), 0x5A, shift + length);

    const int measured = winsock::WriteHostEntry(entry, buffer, 0);
    const std::size_t least = Least(entry);
    if (measured < 0 || static_cast<std::size_t>(measured) < least ||
        static_cast<std::size_t>(measured) >= least + alignof(char*))
        fuzz::Finding("WriteHostEntry needs " + std::to_string(measured) +
                      " bytes for an entry of at least " + std::to_string(least));
    const int written = winsock::WriteHostEntry(entry, buffer, static_cast<int>(length));
    if (written != measured) fuzz::Finding("WriteHostEntry reported two different needs");

    if (static_cast<std::size_t>(measured) > length) {
        for (std::size_t i = 0; i < shift + length; ++i)
            if (backing[i] != 0x5A)
                fuzz::Finding("WriteHostEntry wrote byte " + std::to_string(i) + " of an entry of " +
                              std::to_string(measured) + " that does not fit " + std::to_string(length));
        return 0;
    }
    for (std::size_t i = 0; i < shift; ++i)
        if (backing[i] != 0x5A) fuzz::Finding("WriteHostEntry wrote before the buffer");
    for (std::size_t i = shift + static_cast<std::size_t>(measured); i < shift + length; ++i)
        if (backing[i] != 0x5A) fuzz::Finding("WriteHostEntry wrote past what it said it needs");

    hostent host;
    std::memcpy(&host, buffer, sizeof host);
    if (host.h_addrtype != winsock::AF_INET || host.h_length != 4) fuzz::Finding("wrong address type");
    if (!TextInside(buffer, length, host.h_name, entry.name)) fuzz::Finding("the name is not the name");
    const auto pointerAt = [&](char** list, std::size_t i, const char* what) {
        char* const* slot = list + i;
        if (!Inside(buffer, length, slot, sizeof(char*)) ||
            reinterpret_cast<std::uintptr_t>(slot) % alignof(char*) != 0)
            fuzz::Finding(std::string(what) + " list is not an aligned array inside the buffer");
        char* p;
        std::memcpy(&p, slot, sizeof p);
        return p;
    };
    for (std::size_t i = 0; i <= entry.aliases.size(); ++i) {
        char* const alias = pointerAt(host.h_aliases, i, "alias");
        if (i == entry.aliases.size() ? alias != nullptr
                                      : !TextInside(buffer, length, alias, entry.aliases[i]))
            fuzz::Finding("alias " + std::to_string(i) + " is wrong");
    }
    for (std::size_t i = 0; i <= entry.addresses.size(); ++i) {
        char* const address = pointerAt(host.h_addr_list, i, "address");
        if (i == entry.addresses.size()) {
            if (address != nullptr) fuzz::Finding("address list not terminated");
            continue;
        }
        std::uint32_t a;
        if (!Inside(buffer, length, address, 4)) fuzz::Finding("address outside the buffer");
        std::memcpy(&a, address, 4);
        if (a != entry.addresses[i]) fuzz::Finding("address " + std::to_string(i) + " is wrong");
    }
    return 0;
}
