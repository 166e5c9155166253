// Reading what an ICMP socket hands back: is it the answer to the echo just
// sent, and if so which status does it mean. Also the two status tables
// (ICMP error type/code, send errno) and the layout of the reply record.
//
// Pure: bytes in, a verdict out; no sockets, clocks or state, so every rule
// can be tried with crafted packets and the whole fuzzed. It trusts nothing
// it is given: each length is checked before a read, and anything short,
// damaged or not about our echo is "skip". It does not receive, wait or
// decide when to give up; IcmpApi.cpp does that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/kernel/WinTypes.h"

namespace icmpapi::parse {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kEchoHeaderSize = 8;    // type, code, checksum, id, seq
inline constexpr std::size_t kReplyRecordSize = 28;  // TIcmpEchoReply

// The echo that was just sent: what an answer has to match.
struct Echo {
    std::uint32_t target;  // where it went, network byte order
    std::uint16_t id;      // identifier as a number (host order)
    std::uint16_t seq;     // sequence number as a number (host order)
};

// RFC 1071 checksum of `bytes`. Over a whole ICMP message with its checksum
// field filled in, the result is 0.
std::uint16_t InternetChecksum(Bytes bytes);

// Writes an echo request (8-byte header, then `data`) with its checksum into
// `out`. Returns the bytes written, or 0 when `out` is too small.
std::size_t BuildEchoRequest(std::span<std::uint8_t> out, std::uint16_t id, std::uint16_t seq, Bytes data);

// --- Control messages ----------------------------------------------------

// An error-queue entry, from the kernel's struct sock_extended_err.
struct QueuedError {
    std::uint8_t origin = 0;     // SO_EE_ORIGIN_*: 1 local, 2 ICMP
    std::uint8_t type = 0;       // ICMP type, for origin ICMP
    std::uint8_t code = 0;       // ICMP code, for origin ICMP
    std::uint32_t errnum = 0;    // the errno the kernel chose (used only for local errors)
    std::uint32_t offender = 0;  // who sent the error, network order; 0 when not told
};

// What the control messages of one recvmsg() said. Anything absent,
// malformed or of another kind is left out.
struct Control {
    std::optional<std::uint8_t> ttl;
    std::optional<std::uint8_t> tos;
    std::optional<QueuedError> error;
    // When the kernel received the packet (SO_TIMESTAMPNS): nanoseconds of
    // the system's wall clock (CLOCK_REALTIME), the only clock socket
    // timestamps come in.
    std::optional<std::int64_t> receivedNs;
};

// Walks a control buffer as recvmsg() filled it (msg_controllen bytes).
// Any alignment is fine; a header claiming more than is there ends the walk.
Control ReadControl(Bytes control);

// The receive time of one SCM_TIMESTAMPNS message (`type` SO_TIMESTAMPNS_OLD,
// a struct timespec, or SO_TIMESTAMPNS_NEW, two 64-bit fields) in
// nanoseconds; nullopt for another type, a short payload or a time that is
// no time (negative, nanoseconds out of range).
std::optional<std::int64_t> ReadReceiveStamp(int type, Bytes payload);

// --- Answers -------------------------------------------------------------

enum class Verdict {
    Skip,   // not about our echo, or not an answer: keep waiting
    Reply,  // the echo reply to our echo
    Error,  // an ICMP or local error about our echo
};

struct Answer {
    Verdict verdict = Verdict::Skip;
    DWORD status = 0;        // for Error
    std::uint32_t from = 0;  // the replier or the error's sender, network order
    Bytes data;              // for Reply: the echoed data, inside the packet given
    std::uint8_t ttl = 0;    // of the reply packet, 0 when unknown
    std::uint8_t tos = 0;
};

// A packet from a datagram ICMP socket: it starts at the ICMP header. `from`
// is the source from msg_name, `control` its control messages (TTL, TOS).
Answer ReadDatagramPacket(Bytes packet, std::uint32_t from, const Control& control, const Echo& echo);

// A packet from a raw ICMP socket: it starts at the IP header. Echo replies
// and the errors that quote our echo are answers.
Answer ReadRawPacket(Bytes packet, const Echo& echo);

// An error-queue entry of either socket kind: `original` is our echo as it
// left (from its ICMP header, as far as the error quoted it), `originalDst`
// where it went (msg_name).
Answer ReadQueuedError(const QueuedError& error, Bytes original, std::uint32_t originalDst, const Echo& echo);

// --- Status tables -------------------------------------------------------

// The status an ICMP error means; nullopt for a message that is no answer
// to an echo (a redirect: the router forwarded it anyway).
std::optional<DWORD> StatusForIcmpError(std::uint8_t type, std::uint8_t code);

// The status a failed send (or a local error-queue entry) means.
DWORD StatusForSendErrno(int err);

// --- The reply record ----------------------------------------------------

// Writes the record for a Reply answer at the start of `reply` and the
// echoed data after it. Returns IP_SUCCESS, or IP_BUF_TOO_SMALL (with a
// record saying so, when one fits) if the data does not fit.
DWORD StoreReply(std::span<std::uint8_t> reply, const Answer& answer, DWORD roundTripMs);

// Writes a record that reports `status` (the error's sender in Address when
// known). Writes nothing when `reply` cannot hold a record.
void StoreFailure(std::span<std::uint8_t> reply, DWORD status, std::uint32_t from, DWORD roundTripMs);

}  // namespace icmpapi::parse
