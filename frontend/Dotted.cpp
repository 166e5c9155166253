#include "frontend/Dotted.h"

#include "platform/rtl/SysUtils.h"

void SplitOctet(std::string& text, std::string& field) {
    field.clear();
    if (text.empty()) return;
    const auto dot = text.find('.');
    if (dot == std::string::npos) {
        field = std::move(text);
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
            result = false;
        }
    }
    if (!rest.empty()) result = false;
    return result;
}

std::string NumberToDotted(std::int32_t number) {
    const auto n = static_cast<std::uint32_t>(number);
    std::string text;
    text.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) text += '.';
        text += rtl::IntToStr((n >> shift) & 0xFF);
    }
    return text;
}

bool IsDottedQuad(const std::string& text) {
    std::int32_t scratch;
    return DottedToNumber(text, scratch);
}
