// The dotted-quad routines of unit Korvid1: address text to a signed 32-bit
// address number and back. Plain text and arithmetic, nothing of the window,
// so tests and fuzzers link them alone (library frontend_dotted).
#pragma once

#include <cstdint>
#include <string>

// Cuts the first field off the front of `text`, up to the first "."; the dot
// is dropped. An empty text gives an empty field.
void SplitOctet(std::string& text, std::string& field);
// Converts a.b.c.d (four fields of at most three characters that StrToInt
// accepts, nothing left after the fourth but one trailing dot) to a signed
// address number, first field most significant. False for bad text; raises
// EIntOverflow when combining the fields leaves the signed 32-bit range.
bool DottedToNumber(const std::string& text, std::int32_t& number);
// The four bytes of `number`, most significant first, each 0..255.
std::string NumberToDotted(std::int32_t number);
// As DottedToNumber, the number thrown away.
bool IsDottedQuad(const std::string& text);
