// Echoes in flight: the echoes handed ahead on a handle, in the order they
// were handed, each sent (paced) and waiting for its own answer, and the
// readiness loop that reads the handle's socket while the caller waits for
// the first of them. Runs under the session's mutex, on the caller's thread.
#include "platform/icmp/IcmpFlight.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/icmp/IcmpClock.h"
#include "platform/icmp/IcmpParse.h"
#include "platform/icmp/IcmpRandom.h"
#include "platform/icmp/IcmpSocket.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wait.h"

namespace icmpapi {

using Clock = std::chrono::steady_clock;

// Room to read many packets of the receive queue in one call: on loopback
// the answers of the echoes in flight are all queued by the time the first
// is looked for. Each slot holds any IPv4 datagram, as the one-echo buffer
// does; the pages of a slot are touched only as far as a packet fills it.
struct ReadBatch {
    static constexpr std::size_t kSlots = 32;
    static constexpr std::size_t kSlotSize = 65536;
    std::unique_ptr<std::uint8_t[]> bytes{new std::uint8_t[kSlots * kSlotSize]};  // not zeroed: not touched
    alignas(cmsghdr) std::uint8_t control[kSlots][kControlSize];
    std::span<std::uint8_t> buffers[kSlots];
    std::span<std::uint8_t> controls[kSlots];
    Received got[kSlots];
    ReadBatch() {
        for (std::size_t i = 0; i < kSlots; ++i) {
            buffers[i] = std::span<std::uint8_t>(bytes.get() + i * kSlotSize, kSlotSize);
            controls[i] = std::span<std::uint8_t>(control[i], kControlSize);
        }
    }
};

struct Flight {
    enum class State { Queued, Sent, Done };

    struct Echo {
        std::uint32_t destination = 0;
        std::uint16_t id = 0;  // on a raw socket drawn for each echo; a datagram socket's is the kernel's
        std::uint16_t seq = 0;
        State state = State::Queued;
        Clock::time_point sentAt;
        Clock::time_point deadline;
        SendTime sent;                     // both clocks as it left, against the kernel's receive times
        DWORD result = 0;                  // what IcmpSendEcho returns for it
        DWORD status = IP_REQ_TIMED_OUT;   // and leaves as the last error
        std::uint32_t micros = 0;          // the round trip of a reply, for IcmpRoundTripMicros
        std::vector<std::uint8_t> record;  // the reply record and data IcmpSendEcho writes
        // When the kernel received the packet that ended it; none without
        // a stamp, or when no packet did (a time-out, a send error).
        std::optional<std::int64_t> endedByNs;
    };

    // The request every echo ahead carries.
    std::vector<std::uint8_t> data;
    WORD size = 0;
    int ttl = -1;
    int tos = 0;
    int mtuDiscovery = -1;
    std::int32_t timeoutMs = 0;

    // Reported from the front; the last `unsent` are not yet sent.
    std::deque<Echo> echoes;  // references stay valid through push_back and pop_front
    std::size_t unsent = 0;
    std::unordered_map<std::uint16_t, Echo*> waiting;  // sent, no outcome yet, by sequence number
    // Echoes a packet ended during the present look at the socket, by
    // sequence number: a packet of the other queue read after it may have
    // come first (ReadAvailable).
    std::unordered_map<std::uint16_t, Echo*> endedThisLook;
    bool fresh = true;  // nothing sent since the last drop: empty the queues before the next send

    std::chrono::milliseconds interval{0};
    std::chrono::microseconds gap{1000};
    bool hasLastSend = false;
    Clock::time_point lastSend;

    std::uint16_t lastSeq = 0;  // the last sequence number drawn

    std::unique_ptr<ReadBatch> batch;  // made at the first read
};

namespace {

// Packets read in one look at the socket, so that a flood cannot hold the
// wait past its deadline.
constexpr int kReadBudget = 256;
constexpr int kSendAttempts = 4;

DWORD WholeMilliseconds(std::chrono::nanoseconds d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<DWORD>(ms);
}

std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The sequence number a packet names, as a hint of which echo it may
// answer: an echo reply's own, an ICMP error's quoted one (raw socket), an
// error-queue entry's original (our echo from its ICMP header). Only a
// hint: IcmpParse then reads the packet in full against that echo.
std::optional<std::uint16_t> SequenceHint(parse::Bytes packet, bool raw, bool errorQueue) {
    if (raw && !errorQueue) {
        if (packet.size() < 20) return std::nullopt;
        const std::size_t ihl = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        if (ihl < 20 || packet.size() < ihl + parse::kEchoHeaderSize) return std::nullopt;
        packet = packet.subspan(ihl);
        if (packet[0] != 0) {  // not an echo reply: an error quoting an IP header
            const parse::Bytes inner = packet.subspan(parse::kEchoHeaderSize);
            if (inner.size() < 20) return std::nullopt;
            const std::size_t innerIhl = static_cast<std::size_t>(inner[0] & 0x0f) * 4;
            if (innerIhl < 20 || inner.size() < innerIhl + parse::kEchoHeaderSize) return std::nullopt;
            packet = inner.subspan(innerIhl);
        }
    }
    if (packet.size() < parse::kEchoHeaderSize) return std::nullopt;
    return Load16(&packet[6]);
}

// A sequence number that no other echo in flight has.
std::uint16_t DistinctSequence(Flight& f) {
    for (;;) {
        const std::uint16_t seq = NextEchoNumber(f.lastSeq);
        f.lastSeq = seq;
        if (!f.waiting.contains(seq)) return seq;
    }
}

void Finish(Flight& f, Flight::Echo& e) {
    if (e.state == Flight::State::Sent) f.waiting.erase(e.seq);
    e.state = Flight::State::Done;
}

// The echo ends without an answer: `status` (a time-out, a send error).
void Fail(Flight& f, Flight::Echo& e, DWORD status, std::uint32_t from = 0, DWORD roundTripMs = 0) {
    parse::StoreFailure(e.record, status, from, roundTripMs);
    e.result = 0;
    e.status = status;
    Finish(f, e);
}

void Drop(Flight& f) {
    f.echoes.clear();
    f.waiting.clear();
    f.endedThisLook.clear();
    f.unsent = 0;
    f.fresh = true;
}

// What one packet read from the receive queue or the error queue means: when
// it answers an echo waiting, that echo ends.
void Take(Session& s, Flight& f, bool errorQueue, parse::Bytes packet, parse::Bytes controlBytes,
          std::uint32_t peerAddress) {
    const std::optional<std::uint16_t> seq = SequenceHint(packet, s.raw, errorQueue);
    if (!seq) return;
    Flight::Echo* waiting = nullptr;
    if (const auto found = f.waiting.find(*seq); found != f.waiting.end()) {
        waiting = found->second;
    } else if (const auto ended = f.endedThisLook.find(*seq); ended != f.endedThisLook.end()) {
        waiting = ended->second;  // ended in this look: this packet may have come first
    }
    if (!waiting) return;  // late, repeated, foreign or forged
    Flight::Echo& e = *waiting;

    const SendTime readNow = SendTimeNow();
    const parse::Control c = parse::ReadControl(controlBytes);
    const parse::Echo echo{e.destination, e.id, e.seq};
    parse::Answer answer;
    if (errorQueue) {
        if (c.error) answer = parse::ReadQueuedError(*c.error, packet, peerAddress, echo);
    } else if (s.raw) {
        answer = parse::ReadRawPacket(packet, echo);
    } else {
        answer = parse::ReadDatagramPacket(packet, peerAddress, c, echo);
    }
    if (answer.verdict == parse::Verdict::Skip) return;

    // The round trip as one echo at a time takes it (IcmpClock.h); none when
    // the kernel received it before the echo left, so it cannot answer it.
    const std::optional<std::int64_t> ns = RoundTripNs(e.sent, c.receivedNs, readNow);
    if (!ns) return;
    if (e.state == Flight::State::Done) {
        // Ended by a packet of the other queue in this look: this one is
        // the echo's answer only when the kernel received it earlier.
        if (!c.receivedNs || !e.endedByNs || *c.receivedNs >= *e.endedByNs) return;
        e.micros = 0;
    }
    e.endedByNs = c.receivedNs;
    if (e.endedByNs) f.endedThisLook.emplace(e.seq, &e);
    const std::chrono::nanoseconds roundTrip(*ns);
    // An answer that came after the echo's time ran out is late: the echo
    // timed out, as it would have one at a time.
    if (roundTrip > std::chrono::milliseconds(std::max(f.timeoutMs, 0))) {
        Fail(f, e, IP_REQ_TIMED_OUT);
        return;
    }
    if (answer.verdict == parse::Verdict::Reply) {
        const DWORD stored = parse::StoreReply(e.record, answer, WholeMilliseconds(roundTrip));
        e.result = stored == IP_SUCCESS ? 1 : 0;
        e.status = stored;
        if (e.result) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(roundTrip).count();
            e.micros = us >= UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(us);
        }
        Finish(f, e);
    } else {
        Fail(f, e, answer.status, answer.from, WholeMilliseconds(roundTrip));
    }
}

// Reads one message of the error queue and takes it. false when nothing
// was there (or the read failed: `failed`).
bool ReadError(Session& s, Flight& f, bool& failed) {
    alignas(cmsghdr) std::uint8_t control[kControlSize];
    Received got;
    const ReceiveStatus status = ReceiveOne(s.fd.get(), true, s.receiveBuffer, control, got);
    failed = status == ReceiveStatus::Failed;
    if (status != ReceiveStatus::Got) return false;
    if (!got.truncated)
        Take(s, f, true, parse::Bytes(s.receiveBuffer.data(), got.size),
             parse::Bytes(control, got.controlSize), got.peer);
    return true;
}

// Reads what waits at the receive queue, many packets a call, and takes it.
// The number read: 0 when nothing was there, -1 when the read failed.
int ReadReceived(Session& s, Flight& f, int most) {
    if (!f.batch) f.batch = std::make_unique<ReadBatch>();
    ReadBatch& b = *f.batch;
    const std::size_t room = std::min<std::size_t>(ReadBatch::kSlots, static_cast<std::size_t>(most));
    const int n = ReceiveMany(s.fd.get(), std::span(b.buffers, room), std::span(b.controls, room),
                              std::span(b.got, room));
    for (int i = 0; i < n; ++i) {
        const Received& got = b.got[i];
        if (got.truncated) continue;  // more than any IPv4 datagram: not ours
        Take(s, f, false, parse::Bytes(b.buffers[i].data(), got.size),
             parse::Bytes(b.controls[i].data(), got.controlSize), got.peer);
    }
    return n;
}

// Reads what has arrived, both queues, without waiting. Says whether an
// error-queue entry was read.
//
// An echo's answer is the packet the kernel received first, whichever queue
// it waits on: a reply on the receive queue and an error about the same
// echo on the error queue, both there when the look begins, are weighed by
// their receive times, not by the order the queues are read in.
bool ReadAvailable(Session& s, Flight& f) {
    f.endedThisLook.clear();
    struct LookEnds {
        Flight& f;
        ~LookEnds() { f.endedThisLook.clear(); }
    } lookEnds{f};
    bool fromErrors = true;  // the error queue first: an error's copy may wait on both
    bool readError = false;
    for (int budget = kReadBudget; budget > 0;) {
        if (fromErrors) {
            bool failed = false;
            if (ReadError(s, f, failed)) {
                readError = true;
            } else {
                fromErrors = false;
            }
            --budget;
            continue;
        }
        const int n = ReadReceived(s, f, budget);
        if (n > 0) {
            budget -= n;
            continue;
        }
        if (n == 0) break;
        fromErrors = true;  // a plain receive failed on a queued error
        --budget;
    }
    return readError;
}

void SendNow(Session& s, Flight& f, Flight::Echo& e) {
    --f.unsent;
    if (f.fresh) {
        // The run's first send: nothing that came before it can answer it.
        DrainQueues(s);
        f.fresh = false;
    }
    // On a raw socket the identifier is ours: drawn afresh for each echo
    // (its fixed bits the handle's, which the socket's filter passes), so a
    // host that saw one echo in flight knows neither number of the next.
    if (s.raw) s.id = NextRawIdentifier(s.id);
    e.id = s.id;
    e.seq = DistinctSequence(f);
    const std::size_t length = parse::BuildEchoRequest(s.sendBuffer, e.id, e.seq, parse::Bytes(f.data));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = e.destination;
    e.sentAt = Clock::now();
    e.sent = SendTimeNow();
    f.hasLastSend = true;
    f.lastSend = e.sentAt;
    e.deadline = e.sentAt + std::chrono::milliseconds(std::max(f.timeoutMs, 0));
    for (int attempt = 0;; ++attempt) {
        ssize_t n;
        do {
            n = ::sendto(s.fd.get(), s.sendBuffer.data(), length, MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (n < 0 && errno == EINTR);
        if (n >= 0) break;
        const int sendErr = errno;
        // A pending error of an ICMP error about an earlier echo fails the
        // send; reading it (for the echo it is about) clears it.
        if (attempt == kSendAttempts - 1 || !ReadAvailable(s, f)) {
            Fail(f, e, parse::StatusForSendErrno(sendErr));
            return;
        }
    }
    e.state = Flight::State::Sent;
    f.waiting.emplace(e.seq, &e);
}

// Sends what the pacing lets go now. The time of the next send, when one
// waits.
std::optional<Clock::time_point> SendDue(Session& s, Flight& f) {
    const auto gap = std::max<Clock::duration>(f.gap, f.interval);
    while (f.unsent > 0) {
        const Clock::time_point now = Clock::now();
        if (f.hasLastSend && now < f.lastSend + gap) return f.lastSend + gap;
        SendNow(s, f, f.echoes[f.echoes.size() - f.unsent]);
    }
    return std::nullopt;
}

bool Matches(const Flight& f, const Flight::Echo& head, std::uint32_t destination, const void* requestData,
             WORD requestSize, int ttl, int tos, int mtuDiscovery, std::int32_t timeoutMs,
             std::span<std::uint8_t> reply) {
    return head.destination == destination && requestSize == f.size && ttl == f.ttl && tos == f.tos &&
           mtuDiscovery == f.mtuDiscovery && timeoutMs == f.timeoutMs &&
           reply.size() == parse::kReplyRecordSize + requestSize &&
           (requestSize == 0 || std::memcmp(requestData, f.data.data(), requestSize) == 0);
}

// Waits for the first echo handed ahead to end, sending the others as the
// pacing lets them go and taking every answer that comes meanwhile.
DWORD TakeFirst(Session& s, Flight& f, std::span<std::uint8_t> reply) {
    Flight::Echo& first = f.echoes.front();
    while (first.state != Flight::State::Done) {
        const std::optional<Clock::time_point> nextSend = SendDue(s, f);
        if (first.state == Flight::State::Done) break;
        Clock::time_point wake = Clock::time_point::max();
        if (first.state == Flight::State::Sent) wake = first.deadline;
        if (nextSend) wake = std::min(wake, *nextSend);
        Clock::time_point now = Clock::now();
        if (first.state == Flight::State::Sent && now >= first.deadline) {
            ReadAvailable(s, f);  // what arrived in time still counts
            if (first.state != Flight::State::Done) Fail(f, first, IP_REQ_TIMED_OUT);
            break;
        }
        short revents = 0;
        switch (kernel::WaitForDescriptor(s.fd.get(), POLLIN, wake, revents)) {
            case kernel::WaitResult::Ready: ReadAvailable(s, f); break;
            case kernel::WaitResult::TimedOut: break;
            case kernel::WaitResult::Cancelled:
                // Ended from outside (Stop): the echo stands as it is now.
                ReadAvailable(s, f);
                if (first.state != Flight::State::Done) Fail(f, first, IP_REQ_TIMED_OUT);
                break;
            case kernel::WaitResult::Failed:
                if (errno != EINTR) Fail(f, first, IP_GENERAL_FAILURE);
                break;
        }
    }
    const DWORD result = first.result;
    const DWORD status = first.status;
    s.roundTripMicros = first.micros;
    std::memcpy(reply.data(), first.record.data(), std::min(reply.size(), first.record.size()));
    f.echoes.pop_front();
    kernel::SetLastError(status);
    return result;
}

// Sets the flight up on the session when it has none.
Flight* FlightOf(Session& s) {
    // Its socket asks for the kernel's receive times already (ConfigureSocket).
    if (!s.flight) s.flight = std::make_shared<Flight>();
    return s.flight.get();
}

}  // namespace

namespace flight {

std::optional<DWORD> BeforeSend(Session& s, std::uint32_t destination, const void* requestData,
                                WORD requestSize, int ttl, int tos, int mtuDiscovery, std::int32_t timeoutMs,
                                std::span<std::uint8_t> reply) {
    if (!s.flight) return std::nullopt;  // nothing ahead and no interval: as always
    Flight& f = *s.flight;
    if (!f.echoes.empty()) {
        if (Matches(f, f.echoes.front(), destination, requestData, requestSize, ttl, tos, mtuDiscovery,
                    timeoutMs, reply))
            return TakeFirst(s, f, reply);
        Drop(f);
    }
    if (f.interval.count() > 0 && f.hasLastSend) {
        // One echo at a time, no sooner than the interval after the last.
        const Clock::time_point due = f.lastSend + f.interval;
        for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
            short revents = 0;
            const kernel::WaitResult r = kernel::WaitForDescriptor(s.fd.get(), POLLIN, due, revents);
            if (r == kernel::WaitResult::Cancelled) {
                // Stopped before it left: it stands as a time-out.
                parse::StoreFailure(reply, IP_REQ_TIMED_OUT, 0, 0);
                kernel::SetLastError(IP_REQ_TIMED_OUT);
                return 0;
            }
            if (r == kernel::WaitResult::Ready) DrainQueues(s);  // nothing is waited for yet
        }
    }
    f.hasLastSend = true;
    f.lastSend = Clock::now();
    return std::nullopt;
}

}  // namespace flight

DWORD IcmpSendEchoAhead(HANDLE handle, std::uint32_t destination, const void* requestData, WORD requestSize,
                        const TIPOptionInformation* requestOptions, DWORD timeout) {
    const std::shared_ptr<Session> session = FindSession(handle);
    if (!session) {
        kernel::SetLastError(6);
        return 0;
    }
    // What IcmpSendEcho refuses without sending is not taken: it refuses
    // it in turn when its call comes.
    const int ttl = requestOptions ? requestOptions->Ttl : -1;
    const int tos = requestOptions ? requestOptions->Tos : 0;
    if ((!requestData && requestSize > 0) || destination == 0 || ttl == 0) return 0;
    const int mtuDiscovery =
        requestOptions && (requestOptions->Flags & IP_FLAG_DF) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    const auto timeoutMs = static_cast<std::int32_t>(timeout);

    Session& s = *session;
    std::lock_guard lock(s.mutex);
    try {
        Flight& f = *FlightOf(s);
        const auto* bytes = static_cast<const std::uint8_t*>(requestData);
        const bool same = requestSize == f.size && ttl == f.ttl && tos == f.tos &&
                          mtuDiscovery == f.mtuDiscovery && timeoutMs == f.timeoutMs &&
                          (requestSize == 0 || std::memcmp(bytes, f.data.data(), requestSize) == 0);
        if (!same || f.echoes.empty()) {
            Drop(f);
            f.data.assign(bytes, bytes + requestSize);
            f.size = requestSize;
            f.ttl = ttl;
            f.tos = tos;
            f.mtuDiscovery = mtuDiscovery;
            f.timeoutMs = timeoutMs;
            if (!SetSendOptions(s, ttl, tos, mtuDiscovery)) return 0;
        }
        Flight::Echo& e = f.echoes.emplace_back();
        e.destination = destination;
        e.record.assign(parse::kReplyRecordSize + requestSize, 0);
        ++f.unsent;
        SendDue(s, f);
    } catch (const std::bad_alloc&) {
        kernel::SetLastError(ENOMEM);
        return 0;
    }
    return 1;
}

DWORD IcmpEchoesAhead(HANDLE handle) {
    const std::shared_ptr<Session> session = FindSession(handle);
    if (!session) return 0;
    std::lock_guard lock(session->mutex);
    return session->flight ? static_cast<DWORD>(session->flight->echoes.size()) : 0;
}

DWORD IcmpStopAhead(HANDLE handle) {
    const std::shared_ptr<Session> session = FindSession(handle);
    if (!session) return 0;
    Session& s = *session;
    std::lock_guard lock(s.mutex);
    if (!s.flight) return 0;
    Flight& f = *s.flight;
    ReadAvailable(s, f);
    f.echoes.resize(f.echoes.size() - f.unsent);
    f.unsent = 0;
    for (Flight::Echo& e : f.echoes)
        if (e.state == Flight::State::Sent) Fail(f, e, IP_REQ_TIMED_OUT);
    return static_cast<DWORD>(f.echoes.size());
}

BOOL IcmpDiscardAhead(HANDLE handle) {
    const std::shared_ptr<Session> session = FindSession(handle);
    if (!session) return 0;
    std::lock_guard lock(session->mutex);
    if (session->flight) Drop(*session->flight);
    return 1;
}

BOOL IcmpSetInterval(HANDLE handle, DWORD intervalMs) {
    const std::shared_ptr<Session> session = FindSession(handle);
    if (!session) return 0;
    std::lock_guard lock(session->mutex);
    const auto ms = static_cast<std::int32_t>(intervalMs);
    if (ms <= 0 && !session->flight) return 1;  // none, as always
    try {
        Flight& f = *FlightOf(*session);
        f.interval = std::chrono::milliseconds(std::max(ms, 0));
        f.hasLastSend = false;  // a new run: its first echo goes at once
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

BOOL IcmpAwaitSend(HANDLE handle, std::uint32_t destination) {
    const std::shared_ptr<Session> session = FindSession(handle);
    if (!session) return 1;
    Session& s = *session;
    std::lock_guard lock(s.mutex);
    if (!s.flight) return 1;  // nothing ahead and no interval: as always
    Flight& f = *s.flight;
    const bool ahead = !f.echoes.empty() && f.echoes.front().destination == destination;
    if (!ahead && f.echoes.empty() && (f.interval.count() <= 0 || !f.hasLastSend)) return 1;
    kernel::WaitTurn turn = kernel::WaitTurn::First;
    for (;;) {
        std::optional<Clock::time_point> due;
        if (ahead) {
            due = SendDue(s, f);
            if (f.echoes.front().state != Flight::State::Queued) return 1;
        } else if (f.interval.count() > 0 && f.hasLastSend) {
            // Its IcmpSendEcho sends it, the interval after the last send.
            due = f.lastSend + f.interval;
        }
        const Clock::time_point now = Clock::now();
        if (!due || now >= *due) return 1;
        short revents = 0;
        switch (kernel::WaitForDescriptor(s.fd.get(), POLLIN, *due, revents, turn)) {
            case kernel::WaitResult::Ready:
                // Answers to the echoes in flight; with none, nothing is
                // waited for yet.
                if (f.waiting.empty())
                    DrainQueues(s);
                else
                    ReadAvailable(s, f);
                turn = kernel::WaitTurn::Again;
                break;
            case kernel::WaitResult::TimedOut: break;
            case kernel::WaitResult::Cancelled: return 0;  // stopped before it left
            case kernel::WaitResult::Failed:
                if (errno != EINTR) return 1;  // IcmpSendEcho meets it in turn
                break;
        }
    }
}

BOOL IcmpSetSendGap(HANDLE handle, DWORD gapMicros) {
    const std::shared_ptr<Session> session = FindSession(handle);
    if (!session) return 0;
    std::lock_guard lock(session->mutex);
    try {
        FlightOf(*session)->gap = std::chrono::microseconds(gapMicros);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

}  // namespace icmpapi
