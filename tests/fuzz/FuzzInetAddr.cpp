// inet_addr and inet_ntoa: arbitrary text must parse as the C library parses
// it; every address that parses must come back unchanged through inet_ntoa;
// and any 32-bit address must survive inet_ntoa then inet_addr.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winsock/Winsock.h"
#include "tests/fuzz/Finding.h"
#include "tests/platform/winsock/GlibcInetAddr.h"

namespace {

std::string Hex(std::uint32_t v) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// inet_ntoa must write four decimal bytes, in memory order, nothing else.
void CheckDotted(std::uint32_t address, const char* dotted) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    if (std::strcmp(dotted, expected) != 0)
        fuzz::Finding("inet_ntoa(" + Hex(address) + ") gave \"" + fuzz::Escaped(dotted) + "\", not \"" +
                      expected + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text as a C string ends at the first NUL; the copy is exactly as
    // long as that, with its terminator, so a read past it is caught.
    // An empty input may come without a buffer.
    const std::size_t length = size == 0 ? 0 : ::strnlen(reinterpret_cast<const char*>(data), size);
    std::vector<char> text(data, data + length);
    text.push_back('\0');

    const std::uint32_t got = winsock::inet_addr(text.data());
    const std::uint32_t expected = GlibcInetAddr(text.data());
    if (got != expected)
        fuzz::Finding("inet_addr(\"" + fuzz::Escaped(std::string(text.data(), length)) + "\") gave " +
                      Hex(got) + ", the C library " + Hex(expected));
    if (got != winsock::INADDR_NONE) {
        const std::string dotted = winsock::inet_ntoa(winsock::in_addr{got});
        CheckDotted(got, dotted.c_str());
        if (winsock::inet_addr(dotted.c_str()) != got)
            fuzz::Finding("\"" + dotted + "\" from inet_ntoa does not parse back to " + Hex(got));
    }

    // The first four bytes as an address, whatever they are.
    if (size >= 4) {
        std::uint32_t address;
        std::memcpy(&address, data, sizeof address);
        const std::string dotted = winsock::inet_ntoa(winsock::in_addr{address});
        CheckDotted(address, dotted.c_str());
        if (winsock::inet_addr(dotted.c_str()) != address)
            fuzz::Finding("inet_addr(inet_ntoa(" + Hex(address) + ")) gave another address");
    }
    return 0;
}
