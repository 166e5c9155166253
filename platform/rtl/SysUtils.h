// Run-time support the units rely on: the error classes, number/text
// conversion and guarded 32-bit arithmetic.
//
// Texts are UTF-8 byte strings (std::string); nothing here looks at their
// encoding. Arithmetic helpers work on signed 32-bit values only and never
// widen silently: an out-of-range result raises EIntOverflow.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rtl {

// Root of every error the system raises on purpose. Message() is the text
// the standard handler shows in its error box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Raised by StrToInt for text that is not an integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Raised by the guarded additions and subtractions.
class EIntOverflow : public Exception {
public:
    EIntOverflow() : Exception("Integer overflow") {}
};

// Raised when a value does not fit the range a call requires: an index
// past the end, a size past what a store can hold.
class ERangeError : public Exception {
public:
    ERangeError() : Exception("Range check error") {}
    // The same error with a text that says which limit was met.
    explicit ERangeError(const std::string& message) : Exception(message) {}
};

// Reads a signed 32-bit integer: leading blanks (the space character only),
// then an optional sign and decimal digits in -2147483647..2147483647, or "$"
// and hexadecimal digits forming any 32-bit pattern. Nothing may follow the
// digits. Anything else raises EConvertError.
std::int32_t StrToInt(std::string_view text);

// Plain decimal, a leading minus for negative values.
std::string IntToStr(std::int64_t value);

// printf-style formatting for the handful of messages built from a format
// string ("%s: can't start DNS lookup, error #%d"). Supports %s, %d and %%.
std::string Format(std::string_view format, std::string_view s);
std::string Format(std::string_view format, std::int64_t d);
std::string Format(std::string_view format, std::string_view s, std::int64_t d);

// a + b and a - b with overflow checking; raise EIntOverflow when the true
// result lies outside the signed 32-bit range.
std::int32_t CheckedAdd(std::int32_t a, std::int32_t b);
std::int32_t CheckedSub(std::int32_t a, std::int32_t b);

}  // namespace rtl
