/*
 * Checks the conversions between text and 32-bit integers, the checked arithmetic and the small
 * formatter. Parsing is driven by a table in which each row gives a text and either its value or
 * nothing, when an error is expected. The arithmetic is tried right at the signed limits and one
 * step past them, and the messages of the errors are compared as well.
 */
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {

struct StrToIntCase {
    const char* text;
    std::optional<std::int32_t> value;  // nullopt: EConvertError
    const char* why;
};

// Decimal accepts -2147483647 to 2147483647, one short of the full range at the bottom. Hex is
// read as a bit pattern instead: $FFFFFFFF has all 32 bits set and so gives -1, and $C0 is 12 * 16
// = 192.
const StrToIntCase kStrToIntCases[] = {
    {"0", 0, "plain zero"},
    {"42", 42, "plain decimal"},
    {"010", 10, "leading zeros are decimal, not octal"},
    {"  7", 7, "leading blanks are skipped"},
    {"+5", 5, "explicit plus"},
    {"-5", -5, "minus"},
    {"2147483647", 2147483647, "largest decimal"},
    {"-2147483647", -2147483647, "smallest decimal accepted"},
    {"-2147483648", std::nullopt, "the most negative value is refused in decimal"},
    {"2147483648", std::nullopt, "one past the top"},
    {"99999999999999999999", std::nullopt, "far past the top must not wrap"},
    {"$FF", 255, "hex"},
    {"$ff", 255, "hex in small letters"},
    {"$FFFFFFFF", -1, "hex is any 32-bit pattern, read signed"},
    {"$80000000", std::numeric_limits<std::int32_t>::min(), "hex reaches the minimum"},
    {"$100000000", std::nullopt, "hex wider than 32 bits"},
    {"$C0", 192, "hex field of an address"},
    {"", std::nullopt, "empty"},
    {"   ", std::nullopt, "blanks only"},
    {"-", std::nullopt, "sign without digits"},
    {"+$10", std::nullopt, "sign before $"},
    {"$", std::nullopt, "$ without digits"},
    {"4 ", std::nullopt, "nothing may follow the digits, not even a blank"},
    {"1x", std::nullopt, "trailing letter"},
    {"\t1", std::nullopt, "only the space character counts as a blank"},
    {"0x10", std::nullopt, "C-style hex is not accepted"},
    {"$G", std::nullopt, "not a hex digit"},
};

TEST(StrToInt, AcceptsDecimalAndDollarHexAndRefusesTheRest) {
    for (const auto& c : kStrToIntCases) {
        // The quotes make blanks in the text visible in a failure report.
        SCOPED_TRACE(std::string("'") + c.text + "': " + c.why);
        // Tests whether a value is present, not what it is, so the row for "0" still takes this
        // branch.
        if (c.value) {
            EXPECT_EQ(rtl::StrToInt(c.text), *c.value);
        } else {
            EXPECT_THROW(rtl::StrToInt(c.text), rtl::EConvertError);
        }
    }
}

TEST(StrToInt, ConvertErrorNamesTheText) {
    try {
        rtl::StrToInt("abc");
        FAIL() << "no error";
    } catch (const rtl::EConvertError& e) {
        // Looks only for the offending text, which leaves the rest of the wording free.
        EXPECT_NE(e.Message().find("abc"), std::string::npos);
    }
}

TEST(IntToStr, WritesPlainDecimal) {
    EXPECT_EQ(rtl::IntToStr(0), "0");
    EXPECT_EQ(rtl::IntToStr(-1), "-1");
    EXPECT_EQ(rtl::IntToStr(2147483647), "2147483647");
    // The minimum has no positive counterpart in 32 bits, so simply negating it before writing the
    // digits would overflow.
    EXPECT_EQ(rtl::IntToStr(std::numeric_limits<std::int32_t>::min()), "-2147483648");
}

TEST(CheckedArithmetic, RaisesIntegerOverflowAtTheSignedLimits) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(rtl::CheckedAdd(kMax - 1, 1), kMax);
    EXPECT_EQ(rtl::CheckedSub(kMin + 1, 1), kMin);
    // -1 + -2147483647 is exactly -2147483648: reaching a limit is allowed, only passing it
    // raises.
    EXPECT_EQ(rtl::CheckedAdd(-1, kMin + 1), kMin);
    EXPECT_THROW(rtl::CheckedAdd(kMax, 1), rtl::EIntOverflow);
    EXPECT_THROW(rtl::CheckedAdd(kMin, -1), rtl::EIntOverflow);
    EXPECT_THROW(rtl::CheckedSub(kMin, 1), rtl::EIntOverflow);
    // 0 - -2147483648 would be 2147483648, one past the maximum.
    EXPECT_THROW(rtl::CheckedSub(0, kMin), rtl::EIntOverflow);
    try {
        rtl::CheckedAdd(kMax, kMax);
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Integer overflow");
    }
    // An error made without arguments brings its own standard text.
    EXPECT_EQ(rtl::ERangeError().Message(), "Range check error");
}

TEST(Format, SubstitutesStringAndNumber) {
    EXPECT_EQ(rtl::Format("%s: can't start DNS lookup, error #%d", "host", 10022),
              "host: can't start DNS lookup, error #10022");
    EXPECT_EQ(rtl::Format("WSACancelAsyncRequest failed, error #%d", 10037),
              "WSACancelAsyncRequest failed, error #10037");
    // A host text holding a conversion is inserted, never interpreted.
    EXPECT_EQ(rtl::Format("%s: x #%d", "%d%s", 5), "%d%s: x #5");
    // %% writes one percent sign and uses up no argument, so the 1 goes to %d.
    EXPECT_EQ(rtl::Format("100%% %d", 1), "100% 1");
}

}  // namespace
