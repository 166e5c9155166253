// Second, independent readings of how numbers and addresses are read,
// written apart from the code they check and in another way:
//
//  - a field is read by its digit strings (leading zeros stripped, then the
//    length and a text comparison against the limit decide the range), where
//    StrToInt accumulates and stops at the limit;
//  - the four-field combination is done in 64-bit arithmetic with the limit
//    test written out, where DottedToNumber uses the guarded 32-bit addition.
//
// Nothing here includes the code under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// What StrToInt accepts: any number of leading blanks (the space character only); then
// an optional "+" or "-" and one or more decimal digits whose value lies in
// -2147483647..2147483647, or "$" and one or more hexadecimal digits (either
// case) forming any 32-bit pattern, read as signed. Nothing may follow.
inline std::optional<std::int32_t> ReferenceStrToInt(std::string_view text) {
    std::size_t blanks = 0;
    while (blanks < text.size() && text[blanks] == ' ') ++blanks;
    std::string_view rest = text.substr(blanks);
    if (rest.empty()) return std::nullopt;

    const auto isDecimal = [](char c) { return c >= '0' && c <= '9'; };
    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };

    if (rest.front() == '$') {
        std::string_view digits = rest.substr(1);
        if (digits.empty()) return std::nullopt;
        for (const char c : digits)
            if (hexValue(c) < 0) return std::nullopt;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (digits.size() > 8) return std::nullopt;  // wider than 32 bits
        std::uint32_t bits = 0;
        for (const char c : digits) bits = bits * 16u + static_cast<std::uint32_t>(hexValue(c));
        return static_cast<std::int32_t>(bits);
    }

    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    for (const char c : rest)
        if (!isDecimal(c)) return std::nullopt;
    while (rest.size() > 1 && rest.front() == '0') rest.remove_prefix(1);
    // The magnitude must not exceed 2147483647, whatever the sign: compare
    // as digit strings of equal length.
    constexpr std::string_view kLimit = "2147483647";
    if (rest.size() > kLimit.size()) return std::nullopt;
    if (rest.size() == kLimit.size() && rest > kLimit) return std::nullopt;
    std::int64_t magnitude = 0;
    for (const char c : rest) magnitude = magnitude * 10 + (c - '0');
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

struct DottedOutcome {
    bool overflow = false;  // "Integer overflow" raised; the rest is unset
    bool result = false;
    std::int32_t number = 0;
};

// How DottedToNumber reads: up to four fields, each cut at the first "." (the dot dropped).
// A field longer than three characters ends the reading at once with false.
// A field that does not convert makes the result false and adds nothing.
// Otherwise number = (number shifted left 8, bits lost at the top) + value,
// where a sum outside the signed 32-bit range raises the overflow. Text left
// after the fourth field makes the result false.
inline DottedOutcome ReferenceDottedToNumber(std::string_view text) {
    DottedOutcome out;
    out.result = true;
    std::int32_t number = 0;
    std::string_view rest = text;
    for (int field = 0; field < 4; ++field) {
        std::string_view piece;
        if (!rest.empty()) {
            const std::size_t dot = rest.find('.');
            piece = rest.substr(0, dot);
            rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        }
        if (piece.size() > 3) {
            out.result = false;
            out.number = number;
            return out;
        }
        const std::optional<std::int32_t> value = ReferenceStrToInt(piece);
        if (!value) {
            out.result = false;
            continue;
        }
        const std::int64_t shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) * 256u);
        const std::int64_t sum = shifted + *value;
        if (sum < INT32_MIN || sum > INT32_MAX) {
            out.overflow = true;
            return out;
        }
        number = static_cast<std::int32_t>(sum);
    }
    if (!rest.empty()) out.result = false;
    out.number = number;
    return out;
}

}  // namespace fuzz
