// Numbers for echoes that nobody can guess: each echo's sequence number,
// and on a raw socket its identifier, drawn afresh from the kernel's random
// source. A host that has seen one echo (a swept neighbour, say) then
// cannot answer the next one ahead of time.
#pragma once

#include <cstdint>

namespace icmpapi {

// A random 16-bit number that is neither `previous` nor `previous` + 1, so
// that a host guessing "the same, or the next" is always wrong.
std::uint16_t NextEchoNumber(std::uint16_t previous);

// The bits of a raw socket's identifier that stay the same for all echoes
// of a handle (chosen at random when it opens), so that the kernel's filter
// on the socket can stay as it is: attaching a new one for each echo would
// cost more than the echo itself.
inline constexpr std::uint16_t kRawIdentifierFixed = 0xff00;

// A raw socket's identifier for the next echo: `previous`'s fixed bits, the
// others random and neither `previous`'s nor one more (so with the sequence
// number 24 bits that a host which saw the last echo cannot know).
std::uint16_t NextRawIdentifier(std::uint16_t previous);

}  // namespace icmpapi
