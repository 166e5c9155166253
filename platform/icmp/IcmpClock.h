// The times of one echo: when it left and when its answer came, taken from
// the kernel where it gives them, so that a round trip is the wire's and not
// the time the program got round to reading the answer.
//
// It does not wait, send or read packets; IcmpApi.cpp does, and asks for
// the kernel's receive times through AskForReceiveTimes.
#pragma once

#include <cstdint>
#include <optional>

namespace icmpapi {

// Asks the kernel to stamp every packet the socket receives, on either
// queue (SO_TIMESTAMPNS). false (errno set) when it refuses.
bool AskForReceiveTimes(int fd);

// When an echo left, on both clocks: the wall clock (CLOCK_REALTIME) that
// the kernel's receive times are in, and the steady clock, which nobody
// sets, to see whether the wall clock was set meanwhile.
struct SendTime {
    std::int64_t wallNs = 0;
    std::int64_t steadyNs = 0;
};

// Both clocks now. Taken immediately before the send: the kernel gives no
// send time of its own without a queue of send stamps to read back, so the
// last moment before sendto() stands for it.
SendTime SendTimeNow();

// The round trip of an answer in nanoseconds, or nullopt when the kernel
// received it before the echo left (so it cannot be its answer).
// `receivedNs` is the kernel's receive time (nullopt where it gave none:
// then the time it was read stands for it); `readNow` both clocks as the
// answer was read. When the wall clock was set during the echo, the
// kernel's times cannot be compared with the send's, and the steady time
// to the read is the round trip.
std::optional<std::int64_t> RoundTripNs(const SendTime& sent, std::optional<std::int64_t> receivedNs,
                                        const SendTime& readNow);

}  // namespace icmpapi
