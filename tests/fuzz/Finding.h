// What every fuzz target does when the code under test and the second
// reading part ways: print the input and both answers, then abort, which libFuzzer
// records as a finding (and saves the input) and a replay test as a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// The input as C-style escapes, so a finding can be pasted into a test.
inline std::string Escaped(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

inline std::string Escaped(const std::uint8_t* data, std::size_t size) {
    return Escaped(std::string_view(reinterpret_cast<const char*>(data), size));
}

[[noreturn]] inline void Finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzz
