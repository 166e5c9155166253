/*
 * Converts between text and integers, fills in short message formats and does 32-bit arithmetic
 * that throws on overflow. The Format overloads share Substitute, where a null pointer marks an
 * argument that was not given or is already used. No state is kept between calls.
 */
#include "platform/rtl/SysUtils.h"

#include <limits>

namespace rtl {

namespace {

[[noreturn]] void NotAnInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    // Catches empty and all-blank text, so text[i] below is within range.
    if (i == text.size()) NotAnInteger(text);

    if (text[i] == '$') {
        // Hexadecimal: any 32-bit pattern, read as a signed number.
        ++i;
        if (i == text.size()) NotAnInteger(text);
        std::uint64_t value = 0;
        for (; i < text.size(); ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) NotAnInteger(text);
            value = value * 16 + static_cast<unsigned>(d);
            // Tested after each digit, so value is at most 0xFFFFFFFF before the next
            // multiplication and cannot overflow 64 bits. Leading zeros are therefore harmless in
            // any number.
            if (value > 0xFFFFFFFFu) NotAnInteger(text);
        }
        // Going through uint32_t keeps the low 32 bits as they are: $FFFFFFFF gives -1 and
        // $80000000 gives -2147483648.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }

    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    // A sign with nothing after it is refused here; without this test the loop would not run and
    // "-" would read as 0.
    if (i == text.size()) NotAnInteger(text);
    // Decimal: -2147483647..2147483647; -2147483648 itself is refused.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') NotAnInteger(text);
        value = value * 10 + (c - '0');
        // The sign is applied only at the end, so both signs share this limit: 2147483648 is
        // refused at its last digit, with or without a minus.
        if (value > kLimit) NotAnInteger(text);
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

namespace {

// Replaces the conversions of `format` in order; each argument is consumed by
// the first conversion of its kind still waiting.
std::string Substitute(std::string_view format, const std::string* s, const std::int64_t* d) {
    std::string out;
    out.reserve(format.size() + 16);
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        // A lone % at the very end has no conversion letter to read, so it is copied as it stands.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char conv = format[++i];
        if (conv == 's' && s) {
            out += *s;
            // Marks the argument as used: "%s %s" with "a" gives "a %s", the second conversion
            // falling through to the last branch.
            s = nullptr;
        } else if (conv == 'd' && d) {
            out += std::to_string(*d);
            d = nullptr;
        } else if (conv == '%') {
            out += '%';
        } else {
            out += '%';
            out += conv;
        }
    }
    return out;
}

}  // namespace

std::string Format(std::string_view format, std::string_view s) {
    const std::string text(s);
    return Substitute(format, &text, nullptr);
}

std::string Format(std::string_view format, std::int64_t d) { return Substitute(format, nullptr, &d); }

std::string Format(std::string_view format, std::string_view s, std::int64_t d) {
    const std::string text(s);
    return Substitute(format, &text, &d);
}

std::int32_t CheckedAdd(std::int32_t a, std::int32_t b) {
    std::int32_t sum;
    // The builtin returns true when the exact sum does not fit, so 2147483647 + 1 throws and a
    // wrapped sum is never returned.
    if (__builtin_add_overflow(a, b, &sum)) throw EIntOverflow();
    return sum;
}

std::int32_t CheckedSub(std::int32_t a, std::int32_t b) {
    std::int32_t difference;
    if (__builtin_sub_overflow(a, b, &difference)) throw EIntOverflow();
    return difference;
}

}  // namespace rtl
