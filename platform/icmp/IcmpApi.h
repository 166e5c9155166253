// The ICMP library: one echo at a time over a Linux ICMP socket, with the
// the reply records and status codes the echo engine reads.
//
// It does not resolve names, parse address texts or keep statistics; it sends
// to a 32-bit address in network byte order and reports what came back. It
// sends the request options' TTL and type of service, sets the IP header's
// don't-fragment bit only when their Flags carry IP_FLAG_DF (it ignores the
// other flags), and sends no IP options (OptionsSize is ignored).
//
// Only the echo reply to the very echo just sent counts: same identifier and
// sequence number, from the destination, with a valid checksum, received by
// the kernel after the echo left (whatever waits at the socket when a send
// begins is thrown away unread, however well it matches). Each echo carries
// a random sequence number (on a raw socket the identifier's low byte is
// random too), never the last one's or one more, so nobody can answer it
// ahead. Round trips are
// the kernel's: from just before the send to the kernel's receive time. Its data is
// reported as it came back (DataSize is what was echoed, which a broken host
// may make differ from what was sent). Anything else is skipped and the wait
// goes on to the time-out, except an ICMP error about that echo, which ends
// it (a redirect does not). Besides the codes below, the last error can be
// 6 (a handle that is not open), 87 (a null buffer with a non-zero size) or,
// from IcmpCreateFile, the errno of the failed open.
#pragma once

#include <cstddef>

#include "platform/kernel/WinTypes.h"

namespace icmpapi {

// IP options sent with a request and reported with a reply: 8 bytes.
struct TIPOptionInformation {
    BYTE Ttl;
    BYTE Tos;
    BYTE Flags;
    BYTE OptionsSize;
    std::uint32_t OptionsData;  // placeholder for a pointer; never followed
};
static_assert(sizeof(TIPOptionInformation) == 8);

// One reply record: 28 bytes, followed in the reply buffer by the echoed data.
struct TIcmpEchoReply {
    std::uint32_t Address;        // who answered, network byte order
    std::uint32_t Status;         // IP_SUCCESS or one of the codes below
    std::uint32_t RoundTripTime;  // whole milliseconds
    WORD DataSize;                // echoed data bytes
    WORD Reserved;
    std::uint32_t Data;  // placeholder for a pointer to the data; never followed
    TIPOptionInformation Options;
};
static_assert(sizeof(TIcmpEchoReply) == 28);
static_assert(offsetof(TIcmpEchoReply, RoundTripTime) == 8);
static_assert(offsetof(TIcmpEchoReply, DataSize) == 12);
static_assert(offsetof(TIcmpEchoReply, Options) == 20);

// The request options' Flags bit that asks for the IP header's
// don't-fragment bit; the other bits are ignored.
constexpr BYTE IP_FLAG_DF = 0x02;

// Status codes (also left in the thread's last-error value).
enum : DWORD {
    IP_SUCCESS = 0,
    IP_BUF_TOO_SMALL = 11001,
    IP_DEST_NET_UNREACHABLE = 11002,
    IP_DEST_HOST_UNREACHABLE = 11003,
    IP_DEST_PROT_UNREACHABLE = 11004,
    IP_DEST_PORT_UNREACHABLE = 11005,
    IP_NO_RESOURCES = 11006,
    IP_BAD_OPTION = 11007,
    IP_HW_ERROR = 11008,
    IP_PACKET_TOO_BIG = 11009,
    IP_REQ_TIMED_OUT = 11010,
    IP_BAD_REQ = 11011,
    IP_BAD_ROUTE = 11012,
    IP_TTL_EXPIRED_TRANSIT = 11013,
    IP_TTL_EXPIRED_REASSEM = 11014,
    IP_PARAM_PROBLEM = 11015,
    IP_SOURCE_QUENCH = 11016,
    IP_OPTION_TOO_BIG = 11017,
    IP_BAD_DESTINATION = 11018,
    IP_GENERAL_FAILURE = 11050,
};

// Opens an ICMP handle: a datagram ICMP socket where the system permits one,
// otherwise a raw ICMP socket. INVALID_HANDLE_VALUE (-1) when neither can be
// had; the last error then holds the errno of the raw attempt.
HANDLE IcmpCreateFile();

// First thing in a program's main, while it runs one thread. Where the
// process may use CAP_NET_RAW without being root (a file capability) and no
// datagram ICMP socket is allowed, opens a raw ICMP socket with the
// capability raised for that call alone, for the first IcmpCreateFile to
// take. Then gives CAP_NET_RAW up for good, so nothing the program loads
// later (toolkit plugins found through the user's environment, for one) runs
// with it. Root keeps its capabilities.
void ReserveRawSocketAndDropPrivilege();

// Closes a handle; non-zero on success, 0 for a handle that is not open.
BOOL IcmpCloseHandle(HANDLE handle);

// Sends one echo and waits up to `timeout` ms (read as signed: a negative
// value waits no time). Returns 1 with one reply record at the start of
// `reply` when the matching echo reply came, else 0 with the status in the
// last-error value (and in the record's Status, with the error's sender in
// its Address, when an ICMP error came). `replySize` must hold one record and
// the request's data: smaller gives IP_BUF_TOO_SMALL without sending.
DWORD IcmpSendEcho(HANDLE handle, std::uint32_t destination, const void* requestData, WORD requestSize,
                   const TIPOptionInformation* requestOptions, void* reply, DWORD replySize, DWORD timeout);

// The round trip of the handle's last echo in microseconds: what its
// record's RoundTripTime holds in whole milliseconds (that is this divided
// by 1000), for a reply or an ICMP error; 0 after a time-out or a failed
// send, and for a handle that is not open.
DWORD IcmpRoundTripMicros(HANDLE handle);

using PIcmpCreateFile = decltype(&IcmpCreateFile);
using PIcmpCloseHandle = decltype(&IcmpCloseHandle);
using PIcmpSendEcho = decltype(&IcmpSendEcho);
using PIcmpRoundTripMicros = decltype(&IcmpRoundTripMicros);

}  // namespace icmpapi
