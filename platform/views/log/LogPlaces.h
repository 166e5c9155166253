// Places in the log: in its text (a line and a UTF-16 offset in it) and on
// screen (a line and one of the rows it wraps into).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/views/common/QtText.h"

namespace views {

// A place in the text: a line and a character offset (UTF-16) in it.
struct Pos {
    std::size_t line = 0;
    int column = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
    friend auto operator<=>(const Pos& a, const Pos& b) {
        if (a.line != b.line) return a.line <=> b.line;
        return a.column <=> b.column;
    }
};

// A place on screen: a line and one of the rows it wraps into.
struct RowPos {
    std::size_t line = 0;
    int row = 0;
    friend auto operator<=>(const RowPos&, const RowPos&) = default;
};

// Eight bytes at a time: a frame's update with the bridge on asks this of
// every line of thousands.
inline bool IsAscii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        high |= word;
    }
    for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080u) == 0;
}

// UTF-16 units of a line, as Qt counts them.
inline int Utf16Length(std::string_view utf8) {
    if (IsAscii(utf8)) return static_cast<int>(utf8.size());
    return static_cast<int>(ToQString(utf8).size());
}

// Pixels between the view's edge and its text.
inline constexpr int kLogMargin = 4;

}  // namespace views
