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

}  // namespace icmpapi
