// Echoes in flight on one handle: echoes handed to the library ahead of
// their IcmpSendEcho call are sent at once (paced), and that call, when it
// comes for the same destination and request, waits for the answer to the
// echo already sent instead of sending one. The caller still asks for one
// echo at a time and gets the outcomes in the order it handed them on; only
// the sends and the waits overlap.
//
// It opens no socket and starts no thread: the handle's own socket carries
// every echo, and the readiness loop runs inside IcmpSendEcho on the caller's
// thread, through the thread's wait hook (kernel::WaitForDescriptor), as the
// one-at-a-time wait does. Each echo in flight has its own sequence number,
// drawn at random and distinct from the others in flight (on a raw socket
// its own random identifier too, as one echo at a time has), and an answer
// counts for exactly one echo: the one its identifier, sequence number and
// source (for an ICMP error, the quoted header) name, read by IcmpParse,
// while that echo waits. Late, repeated, foreign and forged packets are
// skipped, as in the one-at-a-time wait. It does not decide which addresses
// come next; its caller does.
//
// Also the pacing of sends on a handle: an interval between the starts of
// two echoes (none by default), and with echoes in flight at most one send
// per millisecond.
#pragma once

#include <cstdint>

#include "platform/icmp/IcmpApi.h"

namespace icmpapi {

// Hands an echo on ahead of its IcmpSendEcho call: it is sent now, or as
// soon as the pacing allows (during the waits of later IcmpSendEcho calls on
// the handle), and waits its own time-out from its own send. Takes the same
// arguments as IcmpSendEcho less the reply buffer. Returns 1 when the echo
// was taken; 0 when the handle is not open, the request is one IcmpSendEcho
// would refuse without sending (it is then not taken, and IcmpSendEcho
// refuses it in turn), or no memory could be had. A request that differs
// from those already handed on (data, options, time-out) drops them first.
DWORD IcmpSendEchoAhead(HANDLE handle, std::uint32_t destination, const void* requestData, WORD requestSize,
                        const TIPOptionInformation* requestOptions, DWORD timeout);

// How many echoes handed ahead on the handle have not yet been reported
// through IcmpSendEcho.
DWORD IcmpEchoesAhead(HANDLE handle);

// Stops the echoes ahead: those not yet sent are dropped, and each one sent
// ends now with what it has (its answer, when one has arrived, else a
// time-out), to be reported by its IcmpSendEcho call as usual. Returns how
// many are left to report.
DWORD IcmpStopAhead(HANDLE handle);

// Drops every echo handed ahead, reported or not; their answers, should
// they come, are skipped.
BOOL IcmpDiscardAhead(HANDLE handle);

// The least time between the starts of two echoes on the handle, in ms
// (0: none). Read as signed: a negative value is none. The next echo after
// this call goes at once: a run sets its interval as it starts.
BOOL IcmpSetInterval(HANDLE handle, DWORD intervalMs);

// Waits, through the thread's wait hook, until the handle's next echo to
// `destination` may leave: with an interval, until it has passed since the
// last send; with echoes handed ahead, until the first of them, when it
// goes to `destination`, has left (what arrives meanwhile is read for the
// echoes in flight). A caller that announces each echo before its
// IcmpSendEcho asks this first. Returns 1 when the echo may go (at once
// when there is neither an interval nor an echo ahead, and for a handle
// that is not open: IcmpSendEcho then says why), 0 when the wait was ended
// from outside (Stop) before the echo left: it is not sent, and there is
// nothing of it to report.
BOOL IcmpAwaitSend(HANDLE handle, std::uint32_t destination);

// The least time between two sends on the handle while echoes are handed
// ahead, in microseconds: 1000 unless set (at most one send a millisecond,
// so a sweep does not flood a network). Not one of the module's entries:
// benchmarks on loopback set it to 0.
BOOL IcmpSetSendGap(HANDLE handle, DWORD gapMicros);

using PIcmpSendEchoAhead = decltype(&IcmpSendEchoAhead);
using PIcmpEchoesAhead = decltype(&IcmpEchoesAhead);
using PIcmpStopAhead = decltype(&IcmpStopAhead);
using PIcmpDiscardAhead = decltype(&IcmpDiscardAhead);
using PIcmpSetInterval = decltype(&IcmpSetInterval);
using PIcmpAwaitSend = decltype(&IcmpAwaitSend);

}  // namespace icmpapi
