#include "results/Dotted.h"

#include <charconv>

namespace results {

void AppendDotted(std::string& to, std::uint32_t number) {
    char text[16];
    char* p = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) *p++ = '.';
        p = std::to_chars(p, text + sizeof text, (number >> shift) & 0xFF).ptr;
    }
    to.append(text, static_cast<std::size_t>(p - text));
}

std::string Dotted(std::uint32_t number) {
    std::string text;
    AppendDotted(text, number);
    return text;
}

bool ParseDotted(std::string_view text, std::uint32_t& number) {
    std::uint32_t n = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        // from_chars takes no sign or blank, so only digits get this far.
        unsigned value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc() || value > 255 || next - p > 3 || (next - p > 1 && *p == '0')) return false;
        p = next;
        n = n << 8 | value;
    }
    if (p != end) return false;
    number = n;
    return true;
}

}  // namespace results
