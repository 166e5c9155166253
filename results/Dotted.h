// The program's one writer and reader of dotted quads: an address number
// (the first part its top byte) as "a.b.c.d", and back. Plain text and
// arithmetic; the lenient reading of the address fields is DottedToNumber's
// (frontend/Dotted.h), which hands its numbers on to these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace results {

// Appends the four bytes of `number`, most significant first, in plain
// decimal joined by dots.
void AppendDotted(std::string& to, std::uint32_t number);
std::string Dotted(std::uint32_t number);
// The number of a text exactly as Dotted writes one: four parts of 0..255
// without leading zeros, signs or anything else. False for any other text,
// `number` unchanged.
bool ParseDotted(std::string_view text, std::uint32_t& number);

}  // namespace results
