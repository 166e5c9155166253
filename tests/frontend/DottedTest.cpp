/*
 * Checks the conversion between dotted address text and a signed 32-bit number in both directions,
 * along with the splitter that takes one field off the front of a text. A table drives most of it:
 * each row's text is converted, the yes/no check must agree with the conversion, and an accepted
 * number is written back as dotted text. Sums that leave the signed range are tested apart,
 * because they raise an exception instead of returning false.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/Dotted.h"
#include "platform/rtl/SysUtils.h"

namespace {

struct DottedCase {
    const char* text;
    bool result;
    // A rejected text can still have a number here: the partial value left behind. For "1.x.3.4"
    // that is 1, then 1 * 256 + 3 = 259, then 259 * 256 + 4 = 66308.
    std::optional<std::uint32_t> number;  // as a bit pattern; checked when present
    const char* dotted;                   // NumberToDotted of the number, when true
    const char* why;
};

const DottedCase kCases[] = {
    {"192.168.1.1", true, 0xC0A80101, "192.168.1.1", "a plain address"},
    {"0.0.0.0", true, 0x00000000, "0.0.0.0", "lowest"},
    {"127.255.255.255", true, 0x7FFFFFFF, "127.255.255.255", "largest positive number"},
    {"128.0.0.0", true, 0x80000000, "128.0.0.0", "smallest negative number"},
    {"255.255.255.255", true, 0xFFFFFFFF, "255.255.255.255", "-1"},
    {"10.0.0.300", true, 0x0A00012C, "10.0.1.44", "fields are not limited to 0..255"},
    {"999.999.999.999", true, 0xEAEAEAE7, "234.234.234.231", "the shift drops high bits"},
    {"-1.0.0.0", true, 0xFF000000, "255.0.0.0", "a negative first field"},
    {"$C0.$A8.1.1", true, 0xC0A80101, "192.168.1.1", "hex fields"},
    {"+1.+2.+3.+4", true, 0x01020304, "1.2.3.4", "explicit plus signs"},
    {"01.002.003.004", true, 0x01020304, "1.2.3.4", "leading zeros are decimal"},
    {" 1.2.3.4", true, 0x01020304, "1.2.3.4", "a leading blank"},
    {"1. 2.3.4", true, 0x01020304, "1.2.3.4", "a blank inside before a field"},
    {"1.2.3.4.", true, 0x01020304, "1.2.3.4", "one trailing dot goes with the fourth field"},
    {"1.2.3.4 ", false, std::nullopt, nullptr, "a trailing blank in the fourth field"},
    {"1.2.3", false, std::nullopt, nullptr, "the fourth field is empty"},
    {"1..2.3", false, std::nullopt, nullptr, "the second field is empty"},
    {"1.2.3.4.5", false, std::nullopt, nullptr, "text left over"},
    {"1.2.3.4..", false, std::nullopt, nullptr, "a dot left over"},
    {"1234.1.1.1", false, 0, nullptr, "a field of four characters stops at once"},
    {"1.x.3.4", false, 66308, nullptr, "a rejected field adds nothing, not even a shift"},
    {"", false, std::nullopt, nullptr, "empty"},
    {"a.b.c.d", false, std::nullopt, nullptr, "a name of short labels"},
    {"router.lan", false, std::nullopt, nullptr, "a name with a long first label"},
};

TEST(DottedToNumber, ReadsUpToFourFieldsOfThreeCharacters) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("'") + c.text + "': " + c.why);
        // A start value no row expects, so a number left untouched shows up; "1234.1.1.1" must
        // reset it to 0 although it is rejected.
        std::int32_t number = 12345;
        EXPECT_EQ(DottedToNumber(c.text, number), c.result);
        EXPECT_EQ(IsDottedQuad(c.text), c.result);
        if (c.number) {
            EXPECT_EQ(static_cast<std::uint32_t>(number), *c.number);
        }
        if (c.dotted) {
            EXPECT_EQ(NumberToDotted(number), c.dotted);
        }
    }
}

TEST(DottedToNumber, OverflowWhileCombiningRaises) {
    // Both fail on the last addition: 0x7FFFFF00 + 256 passes the largest positive number, and
    // 0x80000000 - 1 passes the smallest negative one.
    for (const char* text : {"127.255.255.256", "128.0.0.-1"}) {
        SCOPED_TRACE(text);
        std::int32_t number;
        try {
            DottedToNumber(text, number);
            ADD_FAILURE() << "no error";
        } catch (const rtl::EIntOverflow& e) {
            EXPECT_EQ(e.Message(), "Integer overflow");
        }
        EXPECT_THROW(IsDottedQuad(text), rtl::EIntOverflow);
    }
}

TEST(NumberToDotted, WritesTheBoundsAsBytes) {
    EXPECT_EQ(NumberToDotted(0), "0.0.0.0");
    EXPECT_EQ(NumberToDotted(2147483647), "127.255.255.255");
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int either.
    EXPECT_EQ(NumberToDotted(-2147483647 - 1), "128.0.0.0");
    EXPECT_EQ(NumberToDotted(-1), "255.255.255.255");
}

TEST(SplitOctet, CutsAtTheFirstDot) {
    const struct {
        const char* text;
        const char* field;
        const char* rest;
    } cases[] = {
        {"10.0.0.1", "10", "0.0.1"}, {"1", "1", ""}, {".5", "", "5"}, {"4.", "4", ""}, {"", "", ""},
    };
    for (const auto& c : cases) {
        // The text is both input and remainder, and the junk proves that the field is overwritten
        // even when it comes out empty, as for ".5".
        std::string text = c.text, field = "junk";
        SplitOctet(text, field);
        EXPECT_EQ(field, c.field) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

}  // namespace
