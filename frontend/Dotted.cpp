/*
 * Turns dotted address text into a signed 32-bit number, cutting one field at a time off a copy of
 * the text, and hands the way back to results::Dotted.
 */
#include "frontend/Dotted.h"

#include "platform/rtl/SysUtils.h"
#include "results/Dotted.h"

void SplitOctet(std::string& text, std::string& field) {
    field.clear();
    if (text.empty()) return;
    const auto dot = text.find('.');
    if (dot == std::string::npos) {
        field = std::move(text);
        // A moved-from string has unspecified content, so it is emptied explicitly.
        text.clear();
        return;
    }
    field = text.substr(0, dot);
    text.erase(0, dot + 1);
}

bool DottedToNumber(const std::string& text, std::int32_t& number) {
    number = 0;
    bool result = true;
    std::string rest = text;
    std::string field;
    for (int i = 0; i < 4; ++i) {
        SplitOctet(rest, field);
        if (field.size() > 3) return false;
        try {
            const std::int32_t value = rtl::StrToInt(field);
            // The shift is not checked (bits moved out at the top are lost);
            // the addition is.
            const auto shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) << 8);
            number = rtl::CheckedAdd(shifted, value);
        } catch (const rtl::EConvertError&) {
            // The loop goes on, so a later field can still raise the overflow error.
            result = false;
        }
    }
    if (!rest.empty()) result = false;
    return result;
}

std::string NumberToDotted(std::int32_t number) {
    return results::Dotted(static_cast<std::uint32_t>(number));
}

bool IsDottedQuad(const std::string& text) {
    std::int32_t scratch;
    return DottedToNumber(text, scratch);
}
