// The ICMP library on Linux sockets. IcmpParse decides what a received packet
// means and IcmpSocket opens and sets up the sockets and empties their queues;
// this file sends, waits and keeps the handle table.
//
// The handle table is process-wide because the library's handles are: any
// thread may use any handle. It lives here and nowhere else, under one mutex.
// Each session also has a mutex of its own, so one handle sends one echo at a
// time while other handles go on in parallel, and a handle closed during a
// send keeps its socket until that send has finished.
#include "platform/icmp/IcmpApi.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/icmp/IcmpClock.h"
#include "platform/icmp/IcmpFlight.h"
#include "platform/icmp/IcmpParse.h"
#include "platform/icmp/IcmpRandom.h"
#include "platform/icmp/IcmpSendSeam.h"
#include "platform/icmp/IcmpSocket.h"
#include "platform/icmp/UniqueFd.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wait.h"

namespace icmpapi {
namespace {

using Clock = kernel::WaitClock;

// Status codes this library leaves that are not ICMP statuses.
constexpr DWORD kErrorInvalidHandle = 6;      // a handle that is not open
constexpr DWORD kErrorInvalidParameter = 87;  // a null buffer with a non-zero size

constexpr std::size_t kMaxSessions = 64;
// Large enough for any IPv4 datagram, so a receive is never cut short.
constexpr std::size_t kReceiveBufferSize = 65536;
constexpr std::size_t kSendBufferSize = parse::kEchoHeaderSize + 65535;
// Sends of one echo, when failures come from errors about earlier echoes.
constexpr int kSendAttempts = 4;

std::mutex tableMutex;
std::array<std::shared_ptr<Session>, kMaxSessions> sessions;

// Reads one message, from the receive queue or (`errorQueue`) the error
// queue, and says what it means for `echo`, with the kernel's receive time
// in `receivedNs` where it gave one. false when nothing was there to read
// (or the read failed, in which case `failed` is set).
bool ReadOne(Session& s, const parse::Echo& echo, bool errorQueue, parse::Answer& answer,
             std::optional<std::int64_t>& receivedNs, bool& failed) {
    alignas(cmsghdr) std::uint8_t control[kControlSize];
    Received got;
    const ReceiveStatus status = ReceiveOne(s.fd.get(), errorQueue, s.receiveBuffer, control, got);
    failed = status == ReceiveStatus::Failed;
    if (status != ReceiveStatus::Got) return false;
    answer = parse::Answer{};
    if (got.truncated) return true;  // more than any IPv4 datagram: not ours
    const parse::Bytes packet(s.receiveBuffer.data(), got.size);
    const parse::Control c = parse::ReadControl(parse::Bytes(control, got.controlSize));
    receivedNs = c.receivedNs;
    if (errorQueue) {
        if (c.error) answer = parse::ReadQueuedError(*c.error, packet, got.peer, echo);
    } else if (s.raw) {
        answer = parse::ReadRawPacket(packet, echo);
    } else {
        answer = parse::ReadDatagramPacket(packet, got.peer, c, echo);
    }
    return true;
}

// An error read from the error queue is the echo's answer unless its
// reply came first: a reply and a later error about the same echo may both
// wait when the wait ends late (the thread busy), and the error queue is
// read first. Reads the receive queue up to the first packet that answers
// the echo, and takes it in place of the error when the kernel received it
// earlier. What it reads besides answers nothing of this echo's.
void EarlierOnTheReceiveQueue(Session& s, const parse::Echo& echo, const SendTime& sent,
                              std::int64_t errorReceivedNs, parse::Answer& answer,
                              std::int64_t& roundTripNs) {
    for (int budget = kPacketsPerPoll; budget > 0; --budget) {
        parse::Answer other;
        std::optional<std::int64_t> receivedNs;
        bool failed = false;
        if (!ReadOne(s, echo, false, other, receivedNs, failed)) return;
        if (other.verdict == parse::Verdict::Skip) continue;
        const std::optional<std::int64_t> trip = RoundTripNs(sent, receivedNs, SendTimeNow());
        if (!trip) continue;
        if (receivedNs && *receivedNs < errorReceivedNs) {
            answer = other;
            roundTripNs = *trip;
        }
        return;
    }
}

// Waits until `deadline` for the answer to `echo`, sent at `sent`, through
// the thread's wait hook, which may end the wait early. Returns the status:
// IP_SUCCESS with `answer` the reply, an error status with `answer` the error
// (or an empty answer for a time-out or a failure of our own); `roundTripNs`
// is the answer's round trip.
DWORD AwaitAnswer(Session& s, const parse::Echo& echo, const SendTime& sent, Clock::time_point deadline,
                  parse::Answer& answer, std::int64_t& roundTripNs) {
    pollfd p{s.fd.get(), POLLIN, 0};
    // The first look goes to the queues without a poll(): on loopback the
    // reply is already queued when the send returns, and the call saved
    // pays for the one that emptied the queues before the send.
    bool polled = false;
    for (bool first = true;; first = false) {
        bool fromErrors = false;
        if (!first) {
            const Clock::time_point now = Clock::now();
            // Poll at least once, so a zero or negative timeout still takes
            // what has already arrived; after that the deadline is final.
            if (polled && now >= deadline) return IP_REQ_TIMED_OUT;
            int ready = 0;
            // After the first wait, what woke us was not our answer: a hook
            // must not look again and again without letting its loop run,
            // or a stream of foreign packets would keep its window frozen.
            const kernel::WaitTurn turn = polled ? kernel::WaitTurn::Again : kernel::WaitTurn::First;
            switch (kernel::WaitForDescriptor(p.fd, p.events, deadline, p.revents, turn)) {
                case kernel::WaitResult::Ready: ready = 1; break;
                case kernel::WaitResult::TimedOut: break;
                case kernel::WaitResult::Cancelled:
                    // Ended from outside (Stop): the echo stands as it is now, as
                    // if its time had run out at this moment; what has already
                    // arrived still counts.
                    deadline = now;
                    ready = ::poll(&p, 1, 0);
                    break;
                case kernel::WaitResult::Failed: ready = -1; break;
            }
            polled = true;
            if (ready < 0) {
                if (errno == EINTR) continue;  // the deadline, not the call, bounds the wait
                return IP_GENERAL_FAILURE;
            }
            if (ready == 0) continue;
            if (p.revents & POLLNVAL) return IP_GENERAL_FAILURE;
            // Errors first when poll() saw one: an error-queue entry and its
            // copy on a raw socket's receive queue are one error, and
            // whichever is read first answers; the other is thrown away
            // before the next send.
            fromErrors = (p.revents & POLLERR) != 0;
        }
        for (int budget = kPacketsPerPoll; budget > 0; --budget) {
            bool failed = false;
            std::optional<std::int64_t> receivedNs;
            if (!ReadOne(s, echo, fromErrors, answer, receivedNs, failed)) {
                if (fromErrors) {
                    fromErrors = false;  // error queue drained: on to the receive queue
                    continue;
                }
                if (!failed) break;  // receive queue drained: wait again
                fromErrors = true;   // a plain receive failed on a queued error
                continue;
            }
            if (answer.verdict == parse::Verdict::Skip) continue;
            // A packet the kernel had before the echo left cannot answer
            // it, however well it matches (it came in the moment between
            // the emptying of the queues and the send).
            const std::optional<std::int64_t> trip = RoundTripNs(sent, receivedNs, SendTimeNow());
            if (!trip) {
                answer = parse::Answer{};  // nothing of it may reach the record
                continue;
            }
            roundTripNs = *trip;
            if (fromErrors && receivedNs)
                EarlierOnTheReceiveQueue(s, echo, sent, *receivedNs, answer, roundTripNs);
            return answer.verdict == parse::Verdict::Reply ? IP_SUCCESS : answer.status;
        }
    }
}

std::atomic<BeforeSendCall> beforeSend{nullptr};

DWORD Fail(std::span<std::uint8_t> reply, DWORD status, std::uint32_t from = 0, DWORD roundTripMs = 0) {
    parse::StoreFailure(reply, status, from, roundTripMs);
    kernel::SetLastError(status);
    return 0;
}

// Whole microseconds of a round trip, within what the record's field and
// IcmpRoundTripMicros can carry.
std::uint32_t Micros(std::int64_t ns) {
    const std::int64_t us = ns / 1000;
    return us <= 0 ? 0 : us >= UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(us);
}

}  // namespace

std::shared_ptr<Session> FindSession(HANDLE handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxSessions) return nullptr;
    std::lock_guard lock(tableMutex);
    return sessions[static_cast<std::size_t>(handle)];
}

HANDLE IcmpCreateFile() {
    bool raw = false;
    int err = 0;
    UniqueFd fd = OpenSocket(raw, err);
    if (!fd) {
        kernel::SetLastError(static_cast<DWORD>(err));
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<Session> session;
    try {
        session = std::make_shared<Session>();
        session->sendBuffer.resize(kSendBufferSize);
        session->receiveBuffer.resize(kReceiveBufferSize);
    } catch (const std::bad_alloc&) {
        kernel::SetLastError(ENOMEM);
        return INVALID_HANDLE_VALUE;
    }
    // A raw socket's identifier is ours to choose: random, its fixed bits
    // (which the socket's filter lets through) the handle's for good.
    if (raw) session->id = NextEchoNumber(0);
    if (!ConfigureSocket(fd.get(), raw, session->id)) {
        const int configureErr = errno;  // before the socket is closed
        kernel::SetLastError(static_cast<DWORD>(configureErr));
        return INVALID_HANDLE_VALUE;
    }
    session->fd = std::move(fd);
    session->raw = raw;
    session->seq = NextEchoNumber(0);

    std::lock_guard lock(tableMutex);
    for (std::size_t slot = 0; slot < kMaxSessions; ++slot) {
        if (sessions[slot]) continue;
        sessions[slot] = std::move(session);
        kernel::SetLastError(0);
        return static_cast<HANDLE>(slot);
    }
    kernel::SetLastError(EMFILE);  // every handle is in use
    return INVALID_HANDLE_VALUE;
}

BOOL IcmpCloseHandle(HANDLE handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= kMaxSessions) {
        kernel::SetLastError(kErrorInvalidHandle);
        return 0;
    }
    std::shared_ptr<Session> closing;
    {
        std::lock_guard lock(tableMutex);
        closing = std::move(sessions[static_cast<std::size_t>(handle)]);
    }
    if (!closing) {
        kernel::SetLastError(kErrorInvalidHandle);
        return 0;
    }
    return 1;  // the socket closes when the last send on it has finished
}

DWORD IcmpSendEcho(HANDLE handle, std::uint32_t destination, const void* requestData, WORD requestSize,
                   const TIPOptionInformation* requestOptions, void* reply, DWORD replySize, DWORD timeout) {
    const std::span<std::uint8_t> replyBytes =
        reply ? std::span<std::uint8_t>(static_cast<std::uint8_t*>(reply), replySize)
              : std::span<std::uint8_t>();
    const std::shared_ptr<Session> session = FindSession(handle);
    if (!session) return Fail(replyBytes, kErrorInvalidHandle);
    session->roundTripMicros = 0;  // also when this echo fails before it is sent
    if (!reply || (!requestData && requestSize > 0)) return Fail(replyBytes, kErrorInvalidParameter);
    if (replySize < parse::kReplyRecordSize + requestSize) return Fail(replyBytes, IP_BUF_TOO_SMALL);
    // Linux would quietly send 0.0.0.0 to this host itself.
    if (destination == 0) return Fail(replyBytes, IP_BAD_DESTINATION);
    // RFC 791: a datagram whose time to live is 0 must be destroyed.
    const int ttl = requestOptions ? requestOptions->Ttl : -1;
    const int tos = requestOptions ? requestOptions->Tos : 0;
    if (ttl == 0) return Fail(replyBytes, IP_BAD_OPTION);
    // Linux sets DF on every datagram by default (path MTU discovery). An
    // echo that does not ask for DF must be free to be fragmented on the
    // way; one that asks for it is refused, here or by a router, where it
    // does not fit. Without DF, a "fragmentation needed" about the echo no
    // longer reaches a datagram socket (the kernel drops it as
    // meaningless); a raw socket still sees it and reports it.
    const int mtuDiscovery =
        requestOptions && (requestOptions->Flags & IP_FLAG_DF) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;

    Session& s = *session;
    std::lock_guard lock(s.mutex);
    // An echo already sent ahead, or the handle's interval (IcmpFlight.cpp).
    if (const std::optional<DWORD> ahead =
            flight::BeforeSend(s, destination, requestData, requestSize, ttl, tos, mtuDiscovery,
                               static_cast<std::int32_t>(timeout), replyBytes))
        return *ahead;
    const int fd = s.fd.get();
    if (!SetSendOptions(s, ttl, tos, mtuDiscovery)) return Fail(replyBytes, IP_GENERAL_FAILURE);

    // Numbers nobody can know before the echo leaves (a host that saw the
    // last one could otherwise answer this one ahead of it). The kernel
    // writes a datagram socket's identifier itself: its local port.
    if (s.raw) s.id = NextRawIdentifier(s.id);
    s.seq = NextEchoNumber(s.seq);
    const parse::Echo echo{destination, s.id, s.seq};
    const std::size_t length =
        parse::BuildEchoRequest(s.sendBuffer, echo.id, echo.seq,
                                parse::Bytes(static_cast<const std::uint8_t*>(requestData), requestSize));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;

    DrainQueues(s);
    if (const BeforeSendCall call = beforeSend.load(std::memory_order_relaxed))
        call({destination, s.id, s.seq});
    // The end of the wait. Callers fill the DWORD from a signed value: one
    // past INT32_MAX is a negative time, "do not wait", not 49 days.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeout > INT32_MAX ? 0 : timeout);
    SendTime sent = SendTimeNow();
    // A send can fail with the pending error of an ICMP error about an
    // earlier echo, which says nothing about this one: clear such errors
    // away and send again (a few times, as more may be arriving).
    ssize_t n;
    for (int attempt = 0;; ++attempt) {
        do {
            n = ::sendto(fd, s.sendBuffer.data(), length, MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) break;
        const int sendErr = errno;
        if (attempt == kSendAttempts - 1 || !DrainOldErrors(s))
            return Fail(replyBytes, parse::StatusForSendErrno(sendErr));
        sent = SendTimeNow();
    }

    parse::Answer answer;
    std::int64_t roundTripNs = 0;
    // continues in AwaitAnswer → ReadOne → IcmpParse.cpp ReadRawPacket / ReadDatagramPacket
    const DWORD status = AwaitAnswer(s, echo, sent, deadline, answer, roundTripNs);
    const std::uint32_t micros = Micros(roundTripNs);
    const DWORD roundTrip = micros / 1000;
    s.roundTripMicros = micros;
    if (status != IP_SUCCESS) return Fail(replyBytes, status, answer.from, roundTrip);
    const DWORD stored = parse::StoreReply(replyBytes, answer, roundTrip);
    kernel::SetLastError(stored);
    return stored == IP_SUCCESS ? 1 : 0;
}

DWORD IcmpRoundTripMicros(HANDLE handle) {
    const std::shared_ptr<Session> session = FindSession(handle);
    return session ? session->roundTripMicros.load() : 0;
}

void SetBeforeSendCall(BeforeSendCall call) { beforeSend = call; }

}  // namespace icmpapi
