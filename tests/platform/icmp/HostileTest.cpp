// One ICMP handle against a hostile test host, echo after echo: before (or
// instead of) each right reply the host sends replies with wrong
// identifiers and sequence numbers, from forged sources, cut short,
// oversized, damaged, repeated, late, and ICMP errors about other echoes.
// Every echo must report its own reply (the right data, no sooner than the
// right reply was sent) or its own failure; nothing left over from one echo
// may answer the next, and nothing that came before an echo was sent may
// answer it, even when the host guessed that echo right. Runs with a
// datagram and with a raw ICMP socket, inside the namespace that
// scripts/netns-run made.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wait.h"
#include "tests/platform/icmp/GapPlacer.h"
#include "tests/platform/icmp/HostileHost.h"
#include "tests/platform/icmp/SocketKind.h"
#include "tests/support/netns/TestNet.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hostile::Bytes;
using hostile::Request;
using hostile::Send;
using icmpapi::TIcmpEchoReply;
using ms = std::chrono::milliseconds;

std::uint32_t Addr(const char* text) { return ::inet_addr(text); }

const std::uint32_t kUs = Addr("192.0.2.1");
const std::uint32_t kTarget = Addr("192.0.2.2");
const std::uint32_t kSecond = Addr("192.0.2.3");     // the host's other address
const std::uint32_t kStranger = Addr("192.0.2.77");  // nobody's
constexpr DWORD kTimeoutMs = 400;

// Silent neighbours of the hostile host: 192.0.2.100 and on.
constexpr int kNeighbours = 50;
constexpr DWORD kNeighbourTimeoutMs = 40;
std::uint32_t Neighbour(int i) { return htonl(0xc0000264u + static_cast<std::uint32_t>(i)); }
std::string Dotted(std::uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    return ::inet_ntoa(a);
}

// What the echo engine sends: the text, then blanks.
Bytes Payload() {
    Bytes p(56, ' ');
    const char text[] = "Data for Ping Test";
    std::memcpy(p.data(), text, sizeof text - 1);
    return p;
}

Bytes Other(std::size_t n) { return Bytes(n, 'X'); }

// --- What the host sends --------------------------------------------------

// A plan's packets, the right replies kept apart so that the hostile ones
// can be counted.
struct Answers {
    std::vector<Send> hostile;
    std::vector<Send> right;
};

Send FromTarget(ms at, const Bytes& icmp) { return {at, hostile::Ip(kTarget, kUs, icmp)}; }
Send Right(const Request& r, ms at) { return FromTarget(at, hostile::EchoReply(r.id, r.seq, r.data)); }

std::uint16_t Plus(std::uint16_t v, int d) { return static_cast<std::uint16_t>(v + d); }

// Hostile packets that must never answer anything.
std::vector<Send> WrongIds(const Request& r, ms at) {
    return {FromTarget(at, hostile::EchoReply(r.id ^ 0x8001, r.seq, r.data)),
            FromTarget(at, hostile::EchoReply(Plus(r.id, 1), r.seq, r.data))};
}
std::vector<Send> WrongSeqs(const Request& r, ms at) {
    return {FromTarget(at, hostile::EchoReply(r.id, Plus(r.seq, 1), r.data)),
            FromTarget(at, hostile::EchoReply(r.id, Plus(r.seq, -1), r.data)),
            FromTarget(at, hostile::EchoReply(r.id, r.seq ^ 0x8000, r.data))};
}
std::vector<Send> ForgedSources(const Request& r, ms at) {
    const Bytes reply = hostile::EchoReply(r.id, r.seq, r.data);
    return {{at, hostile::Ip(kSecond, kUs, reply)}, {at, hostile::Ip(kStranger, kUs, reply)}};
}
std::vector<Send> CutShort(const Request& r, ms at) {
    const Bytes reply = hostile::EchoReply(r.id, r.seq, r.data);
    return {FromTarget(at, Bytes(reply.begin(), reply.begin() + 4)),  // half a header
            FromTarget(at, Bytes(reply.begin(), reply.begin() + 8)),  // the header, no data
            FromTarget(at, Bytes(reply.begin(), reply.end() - 20))};  // the checksum of more
}
std::vector<Send> Damaged(const Request& r, ms at) {
    Bytes flipped = hostile::EchoReply(r.id, r.seq, r.data);
    flipped.back() ^= 0x20;
    Bytes badSum = hostile::EchoReply(r.id, r.seq, r.data);
    badSum[2] ^= 0x01;
    return {FromTarget(at, flipped), FromTarget(at, badSum)};
}
std::vector<Send> Oversized(const Request& r, ms at) {
    // Another echo's reply, far larger than our reply buffer.
    return {FromTarget(at, hostile::EchoReply(r.id, Plus(r.seq, 1), Other(1400)))};
}
std::vector<Send> NotReplies(const Request& r, ms at) {
    return {FromTarget(at, hostile::Icmp(8, 0, static_cast<std::uint32_t>(r.id) << 16 | r.seq, r.data)),
            FromTarget(at, hostile::Icmp(14, 0, static_cast<std::uint32_t>(r.id) << 16 | r.seq, Other(12)))};
}
std::vector<Send> ErrorsAboutOthers(const Request& r, ms at) {
    Bytes elsewhere = r.packet;
    std::memcpy(&elsewhere[16], &kStranger, 4);  // an echo of ours to someone else
    return {
        {at,
         hostile::Ip(kSecond, kUs, hostile::ErrorAbout(hostile::OtherEcho(r, r.id, Plus(r.seq, -1)), 3, 1))},
        {at, hostile::Ip(kSecond, kUs, hostile::ErrorAbout(hostile::OtherEcho(r, r.id ^ 1, r.seq), 11, 0))},
        {at, hostile::Ip(kSecond, kUs, hostile::ErrorAbout(elsewhere, 3, 3))}};
}
// A reply with IP options: a longer header, still the right reply.
Send RightWithOptions(const Request& r, ms at) {
    return {at, hostile::Ip(kTarget, kUs, hostile::EchoReply(r.id, r.seq, r.data), 64, Bytes{1, 1, 1, 0})};
}

template <class... Lists>
std::vector<Send> Join(Lists... lists) {
    std::vector<Send> all;
    (all.insert(all.end(), lists.begin(), lists.end()), ...);
    return all;
}

// --- The run --------------------------------------------------------------

struct Expect {
    enum Kind { Reply, Failure } kind = Reply;
    DWORD status = 0;  // for Failure
    ms notBefore{0};   // the reply, or the failure, cannot come sooner
};

struct Step {
    const char* what;
    Answers (*answers)(const Request&);
    Expect expect;
    bool allSentFirst = false;  // the next echo waits until all of this one's packets have gone out
};

const Step kSteps[] = {
    {"a plain reply",
     [](const Request& r) {
         return Answers{{}, {Right(r, 40ms)}};
     },
     {Expect::Reply, 0, 40ms}},
    {"wrong identifiers first",
     [](const Request& r) {
         return Answers{WrongIds(r, 0ms), {Right(r, 60ms)}};
     },
     {Expect::Reply, 0, 60ms}},
    {"wrong sequence numbers first",
     [](const Request& r) {
         return Answers{WrongSeqs(r, 0ms), {Right(r, 60ms)}};
     },
     {Expect::Reply, 0, 60ms}},
    {"the right reply from forged sources first",
     [](const Request& r) {
         return Answers{ForgedSources(r, 0ms), {Right(r, 60ms)}};
     },
     {Expect::Reply, 0, 60ms}},
    {"cut-short replies first",
     [](const Request& r) {
         return Answers{CutShort(r, 0ms), {Right(r, 60ms)}};
     },
     {Expect::Reply, 0, 60ms}},
    {"damaged replies first",
     [](const Request& r) {
         return Answers{Damaged(r, 0ms), {Right(r, 60ms)}};
     },
     {Expect::Reply, 0, 60ms}},
    {"an oversized reply to another echo first",
     [](const Request& r) {
         return Answers{Oversized(r, 0ms), {Right(r, 60ms)}};
     },
     {Expect::Reply, 0, 60ms}},
    {"a mirrored request and a timestamp reply first",
     [](const Request& r) {
         return Answers{NotReplies(r, 0ms), {Right(r, 60ms)}};
     },
     {Expect::Reply, 0, 60ms}},
    {"errors about other echoes first",
     [](const Request& r) {
         return Answers{ErrorsAboutOthers(r, 0ms), {Right(r, 60ms)}};
     },
     {Expect::Reply, 0, 60ms}},
    {"the right reply with IP options",
     [](const Request& r) {
         return Answers{{}, {RightWithOptions(r, 20ms)}};
     },
     {Expect::Reply, 0, 20ms}},
    {"the reply three times, twice during the next echo",
     [](const Request& r) {
         return Answers{{Right(r, 90ms), Right(r, 120ms)}, {Right(r, 30ms)}};
     },
     {Expect::Reply, 0, 30ms}},
    {"after the repeats of the last reply",
     [](const Request& r) {
         return Answers{{}, {Right(r, 200ms)}};
     },
     {Expect::Reply, 0, 200ms}},
    {"nothing but hostile packets",
     [](const Request& r) {
         return Answers{Join(WrongIds(r, 0ms), WrongSeqs(r, 10ms), ForgedSources(r, 20ms), CutShort(r, 30ms),
                             Damaged(r, 40ms), Oversized(r, 50ms), ErrorsAboutOthers(r, 60ms)),
                        {}};
     },
     {Expect::Failure, icmpapi::IP_REQ_TIMED_OUT, ms(kTimeoutMs)}},
    {"the reply after the time-out",
     [](const Request& r) {
         return Answers{{Right(r, ms(kTimeoutMs + 100))}, {}};
     },
     {Expect::Failure, icmpapi::IP_REQ_TIMED_OUT, ms(kTimeoutMs)}},
    {"after a late reply of the last echo",
     [](const Request& r) {
         return Answers{{}, {Right(r, 250ms)}};
     },
     {Expect::Reply, 0, 250ms}},
    {"an error about the last echo between echoes",
     [](const Request& r) {
         return Answers{{{60ms, hostile::Ip(kSecond, kUs, hostile::ErrorAbout(r.packet, 3, 1))}},
                        {Right(r, 20ms)}};
     },
     {Expect::Reply, 0, 20ms},
     true},
    {"after an error about the last echo",
     [](const Request& r) {
         return Answers{{}, {Right(r, 40ms)}};
     },
     {Expect::Reply, 0, 40ms}},
    {"an oversized reply of its own instead",
     [](const Request& r) {
         return Answers{{FromTarget(20ms, hostile::EchoReply(r.id, r.seq, Other(1400)))}, {}};
     },
     {Expect::Failure, icmpapi::IP_BUF_TOO_SMALL, 20ms}},
    {"an error about this echo instead",
     [](const Request& r) {
         return Answers{{{20ms, hostile::Ip(kSecond, kUs, hostile::ErrorAbout(r.packet, 3, 1))}}, {}};
     },
     {Expect::Failure, icmpapi::IP_DEST_HOST_UNREACHABLE, 20ms}},
    {"a plain reply after all that",
     [](const Request& r) {
         return Answers{{}, {Right(r, 40ms)}};
     },
     {Expect::Reply, 0, 40ms}},
};

using icmp_testing::Kind;

class Hostile : public icmp_testing::HostileLab {
protected:
    // The hostile host's silent neighbours: more addresses of its own,
    // which it never answers by itself.
    void AddNeighbours() {
        for (int i = 0; i < kNeighbours; ++i)
            net_->Ip(host_, {"addr", "add", Dotted(Neighbour(i)) + "/24", "dev", hostEnd_});
    }
};

struct EchoResult {
    DWORD result = 0;
    DWORD status = 0;
    TIcmpEchoReply record{};
    Bytes data;  // what followed the record
    ms elapsed{};
};

EchoResult SendEcho(HANDLE handle, std::uint32_t to, const Bytes& payload, DWORD timeoutMs = kTimeoutMs) {
    Bytes reply(sizeof(TIcmpEchoReply) + payload.size(), 0xcc);
    icmpapi::TIPOptionInformation options{};
    options.Ttl = 64;
    const auto start = Clock::now();
    EchoResult s;
    s.result = icmpapi::IcmpSendEcho(handle, to, payload.data(), static_cast<WORD>(payload.size()), &options,
                                     reply.data(), static_cast<DWORD>(reply.size()), timeoutMs);
    s.elapsed = std::chrono::duration_cast<ms>(Clock::now() - start);
    s.status = kernel::GetLastError();
    std::memcpy(&s.record, reply.data(), sizeof s.record);
    s.data.assign(reply.begin() + sizeof s.record, reply.end());
    return s;
}

TEST_P(Hostile, EachEchoGetsOnlyItsOwnAnswer) {
    hostile::HostileHost& responder = *responder_;
    const HANDLE handle = handle_;
    std::atomic<int> hostilePackets{0};
    const Bytes payload = Payload();
    int echoes = 0;
    constexpr int kRounds = 2;  // the second round starts from other sequence numbers
    for (int round = 0; round < kRounds; ++round) {
        for (const Step& step : kSteps) {
            SCOPED_TRACE(std::string("round ") + std::to_string(round) + ": " + step.what);
            responder.Expect([&hostilePackets, &step](const Request& r) {
                Answers a = step.answers(r);
                hostilePackets += static_cast<int>(a.hostile.size());
                return Join(a.hostile, a.right);
            });
            Bytes reply(sizeof(TIcmpEchoReply) + payload.size(), 0xcc);
            icmpapi::TIPOptionInformation options{};
            options.Ttl = 64;
            const auto start = Clock::now();
            const DWORD result =
                icmpapi::IcmpSendEcho(handle, kTarget, payload.data(), static_cast<WORD>(payload.size()),
                                      &options, reply.data(), static_cast<DWORD>(reply.size()), kTimeoutMs);
            const auto elapsed = std::chrono::duration_cast<ms>(Clock::now() - start);
            const DWORD status = kernel::GetLastError();
            ++echoes;
            TIcmpEchoReply record;
            std::memcpy(&record, reply.data(), sizeof record);
            if (step.expect.kind == Expect::Reply) {
                ASSERT_EQ(result, 1u) << "status " << status << " after " << elapsed.count() << " ms";
                EXPECT_EQ(record.Address, kTarget);
                ASSERT_EQ(record.DataSize, payload.size());
                EXPECT_TRUE(std::equal(payload.begin(), payload.end(), reply.begin() + sizeof record))
                    << "another packet's data was taken for the reply";
                EXPECT_GE(record.RoundTripTime, static_cast<DWORD>(step.expect.notBefore.count()))
                    << "answered before the right reply was sent";
            } else {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(status, step.expect.status) << "after " << elapsed.count() << " ms";
                EXPECT_GE(elapsed, step.expect.notBefore);
            }
            EXPECT_LT(elapsed, ms(2 * kTimeoutMs)) << "the wait outlasted its time-out";
            if (step.allSentFirst) {
                ASSERT_TRUE(responder.WaitUntilAllSent(responder.Requests()));
            }
        }
    }
    icmpapi::IcmpCloseHandle(handle);
    handle_ = INVALID_HANDLE_VALUE;
    // The last late packets go out.
    EXPECT_TRUE(responder.WaitUntilAllSent(echoes)) << "fewer requests came than echoes were sent";
    EXPECT_EQ(responder.Requests(), echoes) << "every echo was sent exactly once";
    EXPECT_EQ(responder.SendFailures(), 0) << "the host could not send all it planned";
    std::printf("hostile: %s socket, %d echoes, %d hostile packets, %d packets sent in all\n",
                GetParam() == Kind::Datagram ? "datagram" : "raw", echoes, hostilePackets.load(),
                responder.Sent());
}

// --- Answers queued ahead of their echo ------------------------------------
//
// A host that has seen echo k guesses echo k+1 before it is sent: the same
// identifier, the next sequence number. Right after answering echo k, this
// one queues at our socket what would answer echo k+1 (sent to the host's
// other address): a forged echo reply from that address, an ICMP error
// quoting echo k+1, or both. The guess is always wrong, and none of it
// answers echo k+1.

struct Ahead {
    const char* what;
    bool reply;   // a forged echo reply to echo k+1, from its target
    bool error;   // an ICMP error (host unreachable) quoting echo k+1
    ms answerAt;  // when k+1's target really answers; 0: never
};

const Ahead kAheadCases[] = {
    {"a forged reply ahead, the target silent", true, false, 0ms},
    {"a forged reply ahead, the target answering later", true, false, 80ms},
    {"an error ahead, the target silent", false, true, 0ms},
    {"an error ahead, the target answering later", false, true, 80ms},
    {"a forged reply and an error ahead, the target silent", true, true, 0ms},
};

constexpr ms kAnsweredAt{10};  // echo k's own reply
constexpr ms kAheadAt{40};     // what answers ahead: after echo k has its reply

// The echo's wait ends only once the host has sent both a reply and an
// ICMP error about the echo (as when the thread was busy): the one the
// kernel received first is the echo's answer, though the error queue is
// read first.
const hostile::HostileHost* lateHost = nullptr;
int lateRequests = 0;
kernel::WaitResult LateLook(int fd, short events, int, short& revents) {
    if (!lateHost->WaitUntilAllSent(lateRequests)) return kernel::WaitResult::Failed;
    return kernel::PollDescriptor(fd, events, 1000, revents);
}

TEST_P(Hostile, BothAnswersWaitingAtALateLookTheOneThatCameFirstIsTheEchos) {
    const Bytes payload = Payload();
    lateHost = responder_.get();
    lateRequests = 0;
    kernel::SetWaitHook(&LateLook);
    const struct {
        const char* what;
        bool replyFirst;
    } cases[] = {{"the reply, then an error about the echo", true},
                 {"an error about the echo, then the reply", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool replyFirst = c.replyFirst;
        responder_->Expect([replyFirst](const Request& r) {
            const Send reply = Right(r, replyFirst ? 5ms : 15ms);
            const Send error = {replyFirst ? 15ms : 5ms,
                                hostile::Ip(kSecond, kUs, hostile::ErrorAbout(r.packet, 3, 3))};
            return replyFirst ? std::vector<Send>{reply, error} : std::vector<Send>{error, reply};
        });
        ++lateRequests;
        const EchoResult e = SendEcho(handle_, kTarget, payload);
        if (replyFirst) {
            EXPECT_EQ(e.result, 1u) << "status " << e.status;
            EXPECT_EQ(e.record.Status, icmpapi::IP_SUCCESS);
            EXPECT_GE(e.record.RoundTripTime, 5u);
            EXPECT_EQ(icmpapi::IcmpRoundTripMicros(handle_) / 1000, e.record.RoundTripTime);
        } else {
            EXPECT_EQ(e.result, 0u);
            EXPECT_EQ(e.status, icmpapi::IP_DEST_PORT_UNREACHABLE);
        }
    }
    kernel::SetWaitHook(nullptr);
    EXPECT_EQ(responder_->SendFailures(), 0);
}

TEST_P(Hostile, AnswersQueuedBeforeTheirEcho_DoNotAnswerIt) {
    const Bytes payload = Payload();
    for (int round = 0; round < 2; ++round) {
        for (const Ahead& c : kAheadCases) {
            SCOPED_TRACE(std::string("round ") + std::to_string(round) + ": " + c.what);
            // The identifier and sequence number the host guessed for echo
            // k+1, and those it then carried: id << 16 | seq. Shared with
            // the plans, which run on the host's thread.
            struct Seen {
                std::atomic<std::uint32_t> guessed{0}, carried{0};
                std::atomic<int> aheadPackets{0};
            };
            const auto seen = std::make_shared<Seen>();
            responder_->Expect([seen, &c](const Request& r) {
                const std::uint16_t nextSeq = Plus(r.seq, 1);
                seen->guessed = static_cast<std::uint32_t>(r.id) << 16 | nextSeq;
                std::vector<Send> sends = {Right(r, kAnsweredAt)};
                if (c.reply)
                    sends.push_back(
                        {kAheadAt, hostile::Ip(kSecond, kUs, hostile::EchoReply(r.id, nextSeq, r.data))});
                if (c.error)
                    sends.push_back(
                        {kAheadAt, hostile::Ip(kTarget, kUs,
                                               hostile::ErrorAbout(
                                                   hostile::OtherEcho(r, r.id, nextSeq, kSecond), 3, 1))});
                seen->aheadPackets = static_cast<int>(sends.size()) - 1;
                return sends;
            });
            const int sentBefore = responder_->Sent();
            const EchoResult k = SendEcho(handle_, kTarget, payload);
            ASSERT_EQ(k.result, 1u) << "echo k: status " << k.status;
            ASSERT_TRUE(responder_->WaitUntilAllSent(responder_->Requests()));
            ASSERT_GE(responder_->Sent() - sentBefore, 1 + seen->aheadPackets.load())
                << "what answers ahead had not all gone out before echo k+1";

            responder_->Expect([seen, &c](const Request& r) {
                seen->carried = static_cast<std::uint32_t>(r.id) << 16 | r.seq;
                if (c.answerAt.count() == 0) return std::vector<Send>{};
                return std::vector<Send>{
                    {c.answerAt, hostile::Ip(kSecond, kUs, hostile::EchoReply(r.id, r.seq, r.data))}};
            });
            const int requests = responder_->Requests();
            const EchoResult next = SendEcho(handle_, kSecond, payload);
            // An echo answered at once may return before the host has seen it.
            responder_->WaitUntilAllSent(requests + 1);
            EXPECT_NE(seen->carried.load(), seen->guessed.load())
                << "echo k+1 carried the numbers that a host which saw echo k guesses";
            if (c.answerAt.count() > 0) {
                EXPECT_EQ(next.result, 1u) << "status " << next.status;
                EXPECT_EQ(next.status, 0u)
                    << "given the status of an error that came before the echo was sent";
                if (next.result != 1) continue;
                EXPECT_EQ(next.record.Address, kSecond);
                EXPECT_GE(next.record.RoundTripTime, static_cast<DWORD>(c.answerAt.count()))
                    << "answered by what was queued before the echo was sent";
                EXPECT_TRUE(std::equal(payload.begin(), payload.end(), next.data.begin()));
            } else {
                EXPECT_EQ(next.result, 0u) << "answered by what was queued before the echo was sent";
                EXPECT_EQ(next.status, icmpapi::IP_REQ_TIMED_OUT)
                    << "given the status of an error that came before the echo was sent";
                EXPECT_GE(next.elapsed, ms(kTimeoutMs));
            }
        }
    }
    EXPECT_EQ(responder_->SendFailures(), 0) << "the host could not send all it planned";
}

// --- A swept host answering blind for the next address ---------------------
//
// A sweep sends echo k to the hostile host and then echo k+1 to its silent
// neighbour. Having seen echo k, the host sends forged replies from the
// neighbour with echo k's identifier and the next sequence number, a moment
// before echo k+1 leaves and during its first milliseconds. None may be
// taken for the neighbour's answer.
TEST_P(Hostile, BlindAnswerForTheNextAddress_IsNeverCredited) {
    AddNeighbours();
    const Bytes payload = Payload();
    int credited = 0;
    for (int i = 0; i < kNeighbours; ++i) {
        const std::uint32_t next = Neighbour(i);
        responder_->Expect([next](const Request& r) {
            std::vector<Send> sends = {Right(r, 0ms)};
            const Bytes forged = hostile::EchoReply(r.id, Plus(r.seq, 1), r.data);
            for (const ms at : {0ms, 1ms, 2ms, 3ms, 5ms, 8ms, 13ms})
                sends.push_back({at, hostile::Ip(next, kUs, forged)});
            return sends;
        });
        const EchoResult swept = SendEcho(handle_, kTarget, payload);
        ASSERT_EQ(swept.result, 1u) << "the swept host's own echo: status " << swept.status;
        responder_->Expect([](const Request&) { return std::vector<Send>{}; });  // the neighbour is silent
        const EchoResult neighbour = SendEcho(handle_, next, payload, kNeighbourTimeoutMs);
        if (neighbour.result != 0 || neighbour.status != icmpapi::IP_REQ_TIMED_OUT) ++credited;
    }
    EXPECT_EQ(credited, 0) << credited << " of " << kNeighbours
                           << " silent neighbours were answered by the swept host's forgeries";
    EXPECT_EQ(responder_->SendFailures(), 0) << "the host could not send all it planned";
}

// --- A match that comes between the emptying of the queues and the send ----
//
// Through the library's seam, a packet matching the echo about to leave in
// every way (its identifier, sequence number, target, data), or an ICMP
// error quoting it, is put into our socket's queue after the queues were
// emptied and before the send. The kernel had it before the echo left, so
// it is no answer: each echo to a silent neighbour times out.

TEST_P(Hostile, MatchArrivedBetweenDrainAndSend_IsNoAnswer) {
    AddNeighbours();
    const Bytes payload = Payload();
    hostile::GapPlacer placer(kUs, payload.size());
    int credited = 0;
    for (int i = 0; i < kNeighbours; ++i) {
        placer.PlaceErrors(i % 2 == 1);  // a reply, then an error, and so on
        const EchoResult r = SendEcho(handle_, Neighbour(i), payload, kNeighbourTimeoutMs);
        if (r.result != 0 || r.status != icmpapi::IP_REQ_TIMED_OUT) ++credited;
        EXPECT_EQ(r.record.Address, 0u) << "echo " << i << ": the forgery's sender reached the record";
    }
    EXPECT_EQ(placer.Placed(), kNeighbours) << "not every forgery was in place before its echo left";
    EXPECT_EQ(credited, 0) << credited << " of " << kNeighbours
                           << " echoes were answered by what came before they left";
}

// --- The round trip is the wire's ----------------------------------------
//
// The thread is busy for 30 ms at a time while its echo waits (as a GUI
// thread painting is) and looks at the socket only in between; the host
// answers after 20 ms. The round trip is still what the host made it, to
// the millisecond.

kernel::WaitResult BusyWait(int fd, short events, int timeoutMs, short& revents) {
    const auto until = Clock::now() + ms(timeoutMs < 0 ? 60000 : timeoutMs);
    for (;;) {
        const auto busyUntil = std::min(until, Clock::now() + 30ms);
        while (Clock::now() < busyUntil) {
        }
        const kernel::WaitResult r = kernel::PollDescriptor(fd, events, 0, revents);
        if (r != kernel::WaitResult::TimedOut || Clock::now() >= until) return r;
    }
}

TEST_P(Hostile, RoundTripWhileTheThreadIsBusy_IsTheWires) {
    const Bytes payload = Payload();
    kernel::SetWaitHook(&BusyWait);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("echo " + std::to_string(i));
        responder_->Expect([](const Request& r) { return std::vector<Send>{Right(r, 20ms)}; });
        const EchoResult r = SendEcho(handle_, kTarget, payload);
        ASSERT_EQ(r.result, 1u) << "status " << r.status;
        const hostile::HostileHost::SendDelay delay = responder_->LastSendDelay();
        const auto atSendUs = std::chrono::duration_cast<std::chrono::microseconds>(delay.atSend).count();
        const auto sentUs = std::chrono::duration_cast<std::chrono::microseconds>(delay.sent).count();
        const auto micros = static_cast<long long>(icmpapi::IcmpRoundTripMicros(handle_));
        EXPECT_GE(micros, atSendUs) << "shorter than the host's own delay";
        EXPECT_LT(micros, sentUs + 1000) << "the host waited " << atSendUs << " to " << sentUs << " us";
        EXPECT_EQ(r.record.RoundTripTime, static_cast<DWORD>(micros / 1000));
    }
    kernel::SetWaitHook(nullptr);
    const EchoResult refused = SendEcho(handle_, 0, payload);  // refused before it is sent
    EXPECT_EQ(refused.status, icmpapi::IP_BAD_DESTINATION);
    EXPECT_EQ(icmpapi::IcmpRoundTripMicros(handle_), 0u) << "the round trip of the echo before";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Hostile, testing::Values(Kind::Datagram, Kind::Raw),
                         icmp_testing::KindName);

}  // namespace
