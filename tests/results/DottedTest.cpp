// The dotted text of a number, as every row and log line writes it, against
// printf's for every value of each byte in each place.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "results/Dotted.h"

namespace {

std::string Printed(std::uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", n >> 24, (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF);
    return text;
}

TEST(Dotted, EveryByteInEveryPlace_AndWhatWasThereBeforeStays) {
    for (int shift = 0; shift <= 24; shift += 8) {
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            // The other bytes one digit, two and three long in turn.
            for (const std::uint32_t rest : {0x00000000u, 0x0A0A0A0Au, 0xFFFFFFFFu}) {
                const std::uint32_t n = (rest & ~(0xFFu << shift)) | byte << shift;
                ASSERT_EQ(results::Dotted(n), Printed(n)) << n;
                std::string to = "at ";
                results::AppendDotted(to, n);
                ASSERT_EQ(to, "at " + Printed(n)) << n;
                std::uint32_t back = 0;
                ASSERT_TRUE(results::ParseDotted(to.substr(3), back));
                ASSERT_EQ(back, n);
            }
        }
    }
}

}  // namespace
