#include "results/Dotted.h"

#include <charconv>

namespace results {

namespace {

// The decimal text of every byte, its length in the fourth place: written
// for every echo's row and lines, so made once rather than digit by digit.
struct ByteTexts {
    char text[256][4];
};

constexpr ByteTexts MakeByteTexts() {
    ByteTexts t{};
    for (unsigned b = 0; b < 256; ++b) {
        char* out = t.text[b];
        int n = 0;
        if (b >= 100) out[n++] = static_cast<char>('0' + b / 100);
        if (b >= 10) out[n++] = static_cast<char>('0' + b / 10 % 10);
        out[n++] = static_cast<char>('0' + b % 10);
        out[3] = static_cast<char>(n);
    }
    return t;
}

constexpr ByteTexts kByteTexts = MakeByteTexts();

}  // namespace

void AppendDotted(std::string& to, std::uint32_t number) {
    char text[16];
    char* p = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char* byte = kByteTexts.text[(number >> shift) & 0xFF];
        // Three bytes copied whatever the length: the next part, or the end,
        // overwrites what is past it.
        p[0] = byte[0];
        p[1] = byte[1];
        p[2] = byte[2];
        p += byte[3];
        *p++ = '.';
    }
    to.append(text, static_cast<std::size_t>(p - text - 1));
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
