// One handle's socket and the work on it that IcmpApi.cpp calls: opening it
// (a datagram ICMP socket, else a raw one) and setting it up, the options of
// each send, and emptying its queues before a send. The handle table, the
// send itself and the wait for the answer are IcmpApi.cpp's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/kernel/WinTypes.h"

#include "platform/icmp/UniqueFd.h"

namespace icmpapi {

struct Flight;  // IcmpFlight.cpp: the echoes handed ahead and the pacing

// After this many packets without our answer, look at the clock again, so
// a flood of foreign packets cannot hold us past the deadline.
constexpr int kPacketsPerPoll = 64;

// One open handle: its socket, what the socket sends now, and the buffers of
// its echoes.
struct Session {
    std::mutex mutex;  // one echo at a time on this handle
    UniqueFd fd;
    bool raw = false;
    std::uint16_t id = 0;
    std::uint16_t seq = 0;
    // The round trip of the last echo in microseconds (0 for none), for
    // IcmpRoundTripMicros on any thread.
    std::atomic<std::uint32_t> roundTripMicros{0};
    int ttl = -1;  // what the socket sends now; -1 is the system default
    int tos = 0;
    int mtuDiscovery = -1;  // IP_MTU_DISCOVER as set; -1: not yet (the system's default)
    std::vector<std::uint8_t> sendBuffer;
    std::vector<std::uint8_t> receiveBuffer;
    std::shared_ptr<Flight> flight;  // none until echoes are handed ahead or an interval is set
};

// The open handle's session, or null (IcmpApi.cpp keeps the table).
std::shared_ptr<Session> FindSession(HANDLE handle);

// The kind of socket, errno by errno. On failure `fd` is empty and `err`
// holds the errno to report.
UniqueFd OpenSocket(bool& raw, int& err);

// Options every session needs; false (errno set) when one cannot be had.
// A raw socket is given `id`; a datagram socket's is read back into it.
bool ConfigureSocket(int fd, bool raw, std::uint16_t& id);

// Sets the TTL, the TOS and IP_MTU_DISCOVER of one send, each only where it
// differs from what the socket sends now; false (errno set) when one cannot
// be set.
bool SetSendOptions(Session& s, int ttl, int tos, int mtuDiscovery);

// Room for the control messages of one received packet: the kernel's
// receive time, and for an error-queue entry the error and its sender.
constexpr std::size_t kControlSize = 512;

// One message read from a socket's queue, without waiting.
struct Received {
    std::size_t size = 0;         // its bytes, at the start of the buffer it was read into
    std::size_t controlSize = 0;  // its control messages, at the start of the control room
    std::uint32_t peer = 0;       // the sender (network byte order); 0 when none was given
    bool truncated = false;       // more than the buffer could hold
};
enum class ReceiveStatus { Got, Empty, Failed };

// Reads one message from the receive queue or (`errorQueue`) the error
// queue into `buffer` and `control`. Empty when nothing is there; Failed
// (errno set) when the read failed: a pending socket error fails one plain
// receive with its errno while the error itself waits in the error queue.
ReceiveStatus ReceiveOne(int fd, bool errorQueue, std::span<std::uint8_t> buffer,
                         std::span<std::uint8_t> control, Received& out);

// Reads up to out.size() messages from the receive queue in one call
// (recvmmsg), each into its own buffer and control room. The number read,
// 0 when nothing is there, -1 (errno set) when the read failed as above.
int ReceiveMany(int fd, std::span<const std::span<std::uint8_t>> buffers,
                std::span<const std::span<std::uint8_t>> controls, std::span<Received> out);

// Empties the receive queue and the error queue before an echo is sent, so
// that nothing which arrived before the echo left can pass for its answer.
void DrainQueues(Session& s);

// Empties the error queue of entries left over from earlier echoes, whose
// pending error would fail the next send. Says whether any of them came
// from the network.
bool DrainOldErrors(Session& s);

}  // namespace icmpapi
