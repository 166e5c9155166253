// StrToInt against the second reading (Reference.h): the same text must give the same number, or
// be refused by both, with the refusal an EConvertError and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"
#include "tests/fuzz/Finding.h"
#include "tests/fuzz/Reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exactly sized copy, so that a read past the end is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> expected = fuzz::ReferenceStrToInt(text);
    std::optional<std::int32_t> got;
    try {
        got = rtl::StrToInt(std::string_view(text.data(), text.size()));
    } catch (const rtl::EConvertError&) {
    }
    if (got != expected)
        fuzz::Finding("StrToInt(\"" + fuzz::Escaped(text) + "\") gave " +
                      (got ? std::to_string(*got) : "EConvertError") + ", the reference reading gives " +
                      (expected ? std::to_string(*expected) : "EConvertError"));
    return 0;
}
