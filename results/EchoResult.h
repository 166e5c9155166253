// One echo as the program keeps it: built once from the component's request
// and reply, numbers kept as numbers (the address as 32 bits, the status as
// its code, the round trip in microseconds) until the one writer that turns
// them into the row's cells and the log's lines (results/EchoText.h). It
// knows nothing of Qt or of the window layer.
#pragma once

#include <cstdint>
#include <string>

namespace results {

struct EchoResult {
    std::uint32_t address = 0;  // the address pinged, "a.b.c.d" as a << 24 | b << 16 | c << 8 | d
    // The address's text when it is no dotted quad as results::Dotted
    // writes one (then `address` is 0); empty otherwise.
    std::string addressText;
    // The host as typed, when it is not the address's own text (a name, or
    // an address written another way); empty otherwise.
    std::string host;
    std::int32_t size = 0;  // the data bytes sent

    // What came back; all of it 0 or empty while the echo waits.
    bool replied = false;               // the echo has ended, answered or not
    bool answered = false;              // a reply came
    std::uint32_t status = 0;           // the reply's status code (0 with a reply)
    std::string error;                  // the status's text, without a reply
    std::uint64_t roundTripMicros = 0;  // with a reply
    std::uint16_t dataSize = 0;         // the data bytes the reply carried
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;

    std::uint32_t pass = 0;  // the run's pass the echo belongs to, from 1
    std::int64_t atMs = 0;   // when it ended, in ms of the summary's clock
};

}  // namespace results
