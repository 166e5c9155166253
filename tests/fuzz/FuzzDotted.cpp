// DottedToNumber against the second reading (Reference.h): the result, the
// number (also where the result is false, since it is fixed there too) and
// whether "Integer overflow" is raised. IsDottedQuad must agree, and a true result must come
// back unchanged through NumberToDotted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/Dotted.h"
#include "platform/rtl/SysUtils.h"
#include "tests/fuzz/Finding.h"
#include "tests/fuzz/Reference.h"

namespace {

std::string Describe(const fuzz::DottedOutcome& o) {
    if (o.overflow) return "Integer overflow";
    return std::string(o.result ? "true" : "false") + " with " + std::to_string(o.number);
}

// Folds the exception into the outcome, so a throwing call and a returning one can be compared
// field by field; exceptions of other types pass through uncaught.
fuzz::DottedOutcome Run(bool (*routine)(const std::string&, std::int32_t&), const std::string& text) {
    fuzz::DottedOutcome o;
    try {
        o.result = routine(text, o.number);
    } catch (const rtl::EIntOverflow& e) {
        if (e.Message() != "Integer overflow")
            fuzz::Finding("overflow with the text \"" + e.Message() + "\"");
        // The routine may have changed o.number before it threw, so the outcome starts afresh and
        // carries nothing but the overflow.
        o = fuzz::DottedOutcome{};
        o.overflow = true;
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built with an explicit size, so NUL bytes in the input stay part of the text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const fuzz::DottedOutcome expected = fuzz::ReferenceDottedToNumber(text);
    const fuzz::DottedOutcome got = Run(&DottedToNumber, text);
    // After an overflow on both sides the result and number are not compared; without one the
    // number must match even when both results are false.
    if (got.overflow != expected.overflow ||
        (!expected.overflow && (got.result != expected.result || got.number != expected.number)))
        fuzz::Finding("DottedToNumber(\"" + fuzz::Escaped(text) + "\") gave " + Describe(got) +
                      ", the reference reading gives " + Describe(expected));

    bool quad = false;
    bool quadOverflow = false;
    try {
        quad = IsDottedQuad(text);
    } catch (const rtl::EIntOverflow&) {
        quadOverflow = true;
    }
    // When the call threw, quad still holds its initial false, so it is compared only if there was
    // no overflow.
    if (quadOverflow != expected.overflow || (!quadOverflow && quad != expected.result))
        fuzz::Finding("IsDottedQuad(\"" + fuzz::Escaped(text) + "\") disagrees with DottedToNumber");

    // Finding never returns, so here got equals expected and got.number is a number both readings
    // agree on.
    if (!expected.overflow && expected.result) {
        const std::string dotted = NumberToDotted(got.number);
        // The reference reads the text back, so an error shared by NumberToDotted and
        // DottedToNumber cannot cancel itself out.
        const fuzz::DottedOutcome again = fuzz::ReferenceDottedToNumber(dotted);
        if (again.overflow || !again.result || again.number != got.number)
            fuzz::Finding("NumberToDotted(" + std::to_string(got.number) + ") gave \"" + dotted +
                          "\", which does not read back as the same number");
    }
    return 0;
}
