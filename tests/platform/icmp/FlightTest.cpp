// Echoes in flight on one handle against a hostile test host: every echo
// handed ahead must be reported by its own IcmpSendEcho with its own reply
// (the right data, from its target, no sooner than that reply was sent) or
// its own failure, whatever else the host sends meanwhile: the reply twice,
// from its other address, with the sequence number of another echo in
// flight, ICMP errors about other echoes or other destinations, and replies
// after their echo's time ran out. Runs with a datagram and with a raw ICMP
// socket, inside the namespace that scripts/netns-run made.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp/IcmpAhead.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/icmp/IcmpRandom.h"
#include "platform/kernel/Kernel.h"
#include "tests/platform/icmp/HostileHost.h"
#include "tests/platform/icmp/SocketKind.h"
#include "tests/support/netns/TestNet.h"

namespace {

using namespace std::chrono_literals;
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

Bytes Payload() {
    Bytes p(56, ' ');
    const char text[] = "Data for Ping Test";
    std::memcpy(p.data(), text, sizeof text - 1);
    return p;
}

Send From(std::uint32_t source, ms at, const Bytes& icmp) { return {at, hostile::Ip(source, kUs, icmp)}; }
Send Right(const Request& r, ms at) { return From(r.to, at, hostile::EchoReply(r.id, r.seq, r.data)); }

// One echo of the flight: where it goes, what the host answers it with
// (knowing the request before it, another echo still in flight), and what
// the echo must report.
struct Step {
    const char* what;
    std::uint32_t to;
    std::vector<Send> (*answer)(const Request& r, const Request& before);
    bool replied;
    DWORD status;  // when not replied
    ms notBefore;
};

const Step kSteps[] = {
    {"plain reply", kTarget,
     [](const Request& r, const Request&) { return std::vector<Send>{Right(r, 5ms)}; }, true, 0, 5ms},
    {"the reply twice, then one quoting the echo before", kSecond,
     [](const Request& r, const Request& before) {
         return std::vector<Send>{Right(r, 10ms), Right(r, 11ms),
                                  From(r.to, 12ms, hostile::EchoReply(before.id, before.seq, before.data))};
     },
     true, 0, 10ms},
    {"from the other address and a stranger, then from the target; then an error about the echo before, "
     "which has its reply by then",
     kTarget,
     [](const Request& r, const Request& before) {
         const Bytes reply = hostile::EchoReply(r.id, r.seq, r.data);
         return std::vector<Send>{From(kSecond, 2ms, reply), From(kStranger, 2ms, reply), Right(r, 30ms),
                                  From(kSecond, 40ms, hostile::ErrorAbout(before.packet, 3, 3))};
     },
     true, 0, 30ms},
    {"the sequence number of the echo before, from this echo's target", kSecond,
     [](const Request& r, const Request& before) {
         // The echo before went to the other address: not its answer either.
         return std::vector<Send>{From(r.to, 3ms, hostile::EchoReply(r.id, before.seq, r.data))};
     },
     false, icmpapi::IP_REQ_TIMED_OUT, ms(kTimeoutMs)},
    {"errors about another destination, another identifier, then its own", kTarget,
     [](const Request& r, const Request&) {
         return std::vector<Send>{
             From(kSecond, 2ms, hostile::ErrorAbout(hostile::OtherEcho(r, r.id, r.seq, kStranger), 3, 1)),
             From(kSecond, 2ms, hostile::ErrorAbout(hostile::OtherEcho(r, r.id ^ 0x0101, r.seq), 11, 0)),
             From(kSecond, 25ms, hostile::ErrorAbout(r.packet, 3, 1))};
     },
     false, icmpapi::IP_DEST_HOST_UNREACHABLE, 25ms},
    {"an error quoting the echo before as sent elsewhere, then this one's reply", kTarget,
     [](const Request& r, const Request& before) {
         return std::vector<Send>{
             From(kSecond, 2ms,
                  hostile::ErrorAbout(hostile::OtherEcho(before, before.id, before.seq, kStranger), 3, 3)),
             Right(r, 20ms)};
     },
     true, 0, 20ms},
    {"the reply after the echo's time ran out", kSecond,
     [](const Request& r, const Request&) { return std::vector<Send>{Right(r, ms(kTimeoutMs + 120))}; },
     false, icmpapi::IP_REQ_TIMED_OUT, ms(kTimeoutMs)},
    {"a late reply to the echo before, then this one's", kTarget,
     [](const Request& r, const Request& before) {
         return std::vector<Send>{
             From(before.to, ms(kTimeoutMs + 130), hostile::EchoReply(before.id, before.seq, before.data)),
             Right(r, ms(kTimeoutMs + 140))};
     },
     false, icmpapi::IP_REQ_TIMED_OUT, ms(kTimeoutMs)},
};

using icmp_testing::Kind;

class Flight : public icmp_testing::HostileLab {};

TEST_P(Flight, EachEchoInFlightGetsOnlyItsOwnAnswer) {
    const Bytes payload = Payload();
    icmpapi::TIPOptionInformation options{};
    options.Ttl = 64;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The plans run on the host's thread, one per request, in the order
        // the requests arrive (the order they were sent).
        struct Seen {
            std::mutex mutex;
            Request before;
            std::vector<std::uint16_t> seqs;
        };
        const auto seen = std::make_shared<Seen>();
        for (const Step& step : kSteps)
            responder_->Expect([seen, &step](const Request& r) {
                std::lock_guard lock(seen->mutex);
                std::vector<Send> sends = step.answer(r, seen->before);
                seen->before = r;
                seen->seqs.push_back(r.seq);
                return sends;
            });
        for (const Step& step : kSteps)
            ASSERT_EQ(icmpapi::IcmpSendEchoAhead(handle_, step.to, payload.data(),
                                                 static_cast<WORD>(payload.size()), &options, kTimeoutMs),
                      1u);
        EXPECT_EQ(icmpapi::IcmpEchoesAhead(handle_), std::size(kSteps));
        for (const Step& step : kSteps) {
            SCOPED_TRACE(step.what);
            Bytes reply(sizeof(TIcmpEchoReply) + payload.size(), 0xcc);
            const DWORD result =
                icmpapi::IcmpSendEcho(handle_, step.to, payload.data(), static_cast<WORD>(payload.size()),
                                      &options, reply.data(), static_cast<DWORD>(reply.size()), kTimeoutMs);
            const DWORD status = kernel::GetLastError();
            TIcmpEchoReply record;
            std::memcpy(&record, reply.data(), sizeof record);
            if (step.replied) {
                ASSERT_EQ(result, 1u) << "status " << status;
                EXPECT_EQ(record.Address, step.to);
                ASSERT_EQ(record.DataSize, payload.size());
                EXPECT_TRUE(std::equal(payload.begin(), payload.end(), reply.begin() + sizeof record));
                EXPECT_GE(record.RoundTripTime, static_cast<DWORD>(step.notBefore.count()))
                    << "answered before the right reply was sent";
                EXPECT_LT(record.RoundTripTime, kTimeoutMs);
                // The finer figure is this echo's own, as for one sent at a time.
                EXPECT_EQ(icmpapi::IcmpRoundTripMicros(handle_) / 1000, record.RoundTripTime);
            } else {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(status, step.status);
                EXPECT_EQ(icmpapi::IcmpRoundTripMicros(handle_), 0u);
                if (step.status != icmpapi::IP_REQ_TIMED_OUT) {
                    EXPECT_GE(record.RoundTripTime, static_cast<DWORD>(step.notBefore.count()));
                }
            }
        }
        EXPECT_EQ(icmpapi::IcmpEchoesAhead(handle_), 0u);
        // The last late packets go out before the sequence numbers are read.
        ASSERT_TRUE(responder_->WaitUntilAllSent(static_cast<int>(std::size(kSteps))));
        std::lock_guard lock(seen->mutex);
        ASSERT_EQ(seen->seqs.size(), std::size(kSteps)) << "every echo was sent exactly once";
        std::vector<std::uint16_t> distinct = seen->seqs;
        std::sort(distinct.begin(), distinct.end());
        EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end())
            << "two echoes in flight shared a sequence number";
    }
    EXPECT_EQ(responder_->SendFailures(), 0) << "the host could not send all it planned";
}

// A reply and an ICMP error about the same echo, both waiting when the
// echo's call reads them (the error on the error queue, the reply on the
// receive queue): the one the kernel received first is the echo's answer,
// whichever queue is read first.
TEST_P(Flight, BothAnswersWaitingTheOneThatCameFirstIsTheEchos) {
    const Bytes payload = Payload();
    icmpapi::TIPOptionInformation options{};
    options.Ttl = 64;
    const struct {
        const char* what;
        bool replyFirst;
    } cases[] = {{"the reply, then an error about the echo", true},
                 {"an error about the echo, then the reply", false}};
    int requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool replyFirst = c.replyFirst;
        responder_->Expect([replyFirst](const Request& r) {
            const Send reply = Right(r, replyFirst ? 5ms : 15ms);
            const Send error = From(kSecond, replyFirst ? 15ms : 5ms, hostile::ErrorAbout(r.packet, 3, 3));
            return replyFirst ? std::vector<Send>{reply, error} : std::vector<Send>{error, reply};
        });
        ASSERT_EQ(icmpapi::IcmpSendEchoAhead(handle_, kTarget, payload.data(),
                                             static_cast<WORD>(payload.size()), &options, kTimeoutMs),
                  1u);
        // Both are there before the echo's call looks.
        ASSERT_TRUE(responder_->WaitUntilAllSent(++requests));
        Bytes reply(sizeof(TIcmpEchoReply) + payload.size(), 0xcc);
        const DWORD result =
            icmpapi::IcmpSendEcho(handle_, kTarget, payload.data(), static_cast<WORD>(payload.size()),
                                  &options, reply.data(), static_cast<DWORD>(reply.size()), kTimeoutMs);
        const DWORD status = kernel::GetLastError();
        TIcmpEchoReply record;
        std::memcpy(&record, reply.data(), sizeof record);
        if (replyFirst) {
            EXPECT_EQ(result, 1u) << "status " << status;
            EXPECT_EQ(record.Status, icmpapi::IP_SUCCESS);
            EXPECT_GE(record.RoundTripTime, 5u);
            EXPECT_EQ(icmpapi::IcmpRoundTripMicros(handle_) / 1000, record.RoundTripTime);
        } else {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(status, icmpapi::IP_DEST_PORT_UNREACHABLE);
            EXPECT_EQ(icmpapi::IcmpRoundTripMicros(handle_), 0u);
        }
    }
    EXPECT_EQ(responder_->SendFailures(), 0);
}

// A host that has seen echo k answers ahead for echo k+1, which went out
// 1 ms after it to the host's other address: its guesses (echo k's
// identifier, the same and the next sequence number, as a reply from
// k+1's target and as an error quoting k+1) come after k+1 left, so only
// its numbers can tell them apart. None of it is k+1's answer. On a raw
// socket even k+1's right sequence number under echo k's identifier is
// not: each echo in flight draws its identifier too (a datagram socket's
// is the kernel's, the same for every echo).
TEST_P(Flight, AnAnswerAheadForTheNextEchoIsNotCredited) {
    const Bytes payload = Payload();
    icmpapi::TIPOptionInformation options{};
    options.Ttl = 64;
    const struct {
        const char* what;
        bool rightSequence;  // k+1's own sequence number under echo k's identifier
        ms answerAt;         // when k+1's target really answers; 0: never
    } cases[] = {
        {"guessed numbers, the target silent", false, 0ms},
        {"guessed numbers, the target answering later", false, 60ms},
        {"the right sequence number under the identifier before, the target silent", true, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rightSequence && GetParam() == Kind::Datagram) continue;
        struct Seen {
            std::mutex mutex;
            Request k, next;
        };
        const auto seen = std::make_shared<Seen>();
        responder_->Expect([seen](const Request& r) {
            std::lock_guard lock(seen->mutex);
            seen->k = r;
            const auto nextSeq = static_cast<std::uint16_t>(r.seq + 1);
            return std::vector<Send>{
                Right(r, 5ms), From(kSecond, 20ms, hostile::EchoReply(r.id, nextSeq, r.data)),
                From(kSecond, 20ms, hostile::EchoReply(r.id, r.seq, r.data)),
                From(kTarget, 20ms,
                     hostile::ErrorAbout(hostile::OtherEcho(r, r.id, nextSeq, kSecond), 3, 1))};
        });
        responder_->Expect([seen, &c](const Request& r) {
            std::lock_guard lock(seen->mutex);
            seen->next = r;
            std::vector<Send> sends;
            if (c.rightSequence)
                sends.push_back(From(kSecond, 20ms, hostile::EchoReply(seen->k.id, r.seq, r.data)));
            if (c.answerAt.count() > 0) sends.push_back(Right(r, c.answerAt));
            return sends;
        });
        for (const std::uint32_t to : {kTarget, kSecond})
            ASSERT_EQ(icmpapi::IcmpSendEchoAhead(handle_, to, payload.data(),
                                                 static_cast<WORD>(payload.size()), &options, kTimeoutMs),
                      1u);
        Bytes reply(sizeof(TIcmpEchoReply) + payload.size(), 0);
        const auto call = [&](std::uint32_t to) {
            const DWORD result =
                icmpapi::IcmpSendEcho(handle_, to, payload.data(), static_cast<WORD>(payload.size()),
                                      &options, reply.data(), static_cast<DWORD>(reply.size()), kTimeoutMs);
            return std::pair{result, kernel::GetLastError()};
        };
        ASSERT_EQ(call(kTarget), std::pair(1u, 0u)) << "echo k has its own reply";
        const auto next = call(kSecond);
        TIcmpEchoReply record;
        std::memcpy(&record, reply.data(), sizeof record);
        if (c.answerAt.count() > 0) {
            EXPECT_EQ(next, std::pair(1u, 0u));
            EXPECT_EQ(record.Address, kSecond);
            EXPECT_GE(record.RoundTripTime, static_cast<DWORD>(c.answerAt.count()))
                << "credited with what answered ahead";
        } else {
            EXPECT_EQ(next, std::pair(0u, static_cast<DWORD>(icmpapi::IP_REQ_TIMED_OUT)))
                << "credited with what answered ahead";
        }
        std::lock_guard lock(seen->mutex);
        EXPECT_NE(seen->next.seq, seen->k.seq);
        EXPECT_NE(seen->next.seq, static_cast<std::uint16_t>(seen->k.seq + 1));
        if (GetParam() == Kind::Raw) {
            EXPECT_NE(seen->next.id, seen->k.id) << "the echoes in flight shared an identifier";
            EXPECT_EQ(seen->next.id & icmpapi::kRawIdentifierFixed, seen->k.id & icmpapi::kRawIdentifierFixed)
                << "the bits the socket's filter passes changed";
        }
    }
    EXPECT_EQ(responder_->SendFailures(), 0) << "the host could not send all it planned";
}

// A request that differs from those handed on, or a call for another
// destination, drops what was ahead: that call sends its own echo, and the
// dropped echoes' answers answer nothing.
TEST_P(Flight, AnotherRequestDropsTheEchoesAhead) {
    const Bytes payload = Payload();
    icmpapi::TIPOptionInformation options{};
    options.Ttl = 64;
    ASSERT_EQ(icmpapi::IcmpSetSendGap(handle_, 0), 1);  // both ahead go out at once
    for (int i = 0; i < 3; ++i)
        responder_->Expect([](const Request& r) { return std::vector<Send>{Right(r, 30ms)}; });
    ASSERT_EQ(icmpapi::IcmpSendEchoAhead(handle_, kTarget, payload.data(), static_cast<WORD>(payload.size()),
                                         &options, kTimeoutMs),
              1u);
    ASSERT_EQ(icmpapi::IcmpSendEchoAhead(handle_, kSecond, payload.data(), static_cast<WORD>(payload.size()),
                                         &options, kTimeoutMs),
              1u);
    Bytes reply(sizeof(TIcmpEchoReply) + payload.size(), 0);
    const DWORD result =
        icmpapi::IcmpSendEcho(handle_, kSecond, payload.data(), static_cast<WORD>(payload.size()), &options,
                              reply.data(), static_cast<DWORD>(reply.size()), kTimeoutMs);
    EXPECT_EQ(result, 1u);
    TIcmpEchoReply record;
    std::memcpy(&record, reply.data(), sizeof record);
    EXPECT_EQ(record.Address, kSecond);
    EXPECT_GE(record.RoundTripTime, 30u) << "its own echo's reply, not the dropped one's";
    EXPECT_EQ(icmpapi::IcmpEchoesAhead(handle_), 0u);
    EXPECT_EQ(responder_->Requests(), 3);
}

// An echo waits its own time-out from its own send, also while its caller
// is busy elsewhere (a handler, a box open between two echoes): a reply
// that comes after that is late when the call for it comes, however it
// waited at the socket, and one that came in time still counts.
TEST_P(Flight, AReplyAfterItsEchosTimeIsLateEvenWhenReadLater) {
    const Bytes payload = Payload();
    icmpapi::TIPOptionInformation options{};
    options.Ttl = 64;
    responder_->Expect([](const Request& r) { return std::vector<Send>{Right(r, 20ms)}; });
    responder_->Expect([](const Request& r) { return std::vector<Send>{Right(r, 50ms)}; });
    responder_->Expect([](const Request& r) { return std::vector<Send>{Right(r, ms(kTimeoutMs + 100))}; });
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(icmpapi::IcmpSendEchoAhead(handle_, kTarget, payload.data(),
                                             static_cast<WORD>(payload.size()), &options, kTimeoutMs),
                  1u);
    const auto call = [&] {
        Bytes reply(sizeof(TIcmpEchoReply) + payload.size(), 0);
        const DWORD result =
            icmpapi::IcmpSendEcho(handle_, kTarget, payload.data(), static_cast<WORD>(payload.size()),
                                  &options, reply.data(), static_cast<DWORD>(reply.size()), kTimeoutMs);
        return std::pair{result, kernel::GetLastError()};
    };
    EXPECT_EQ(call(), std::pair(1u, 0u));
    // The caller busy while both deadlines pass is the case itself: no
    // event of the library's stands for it.
    std::this_thread::sleep_for(ms(kTimeoutMs + 300));
    EXPECT_EQ(call(), std::pair(1u, 0u)) << "its reply came in time";
    EXPECT_EQ(call(), std::pair(0u, static_cast<DWORD>(icmpapi::IP_REQ_TIMED_OUT))) << "its reply came late";
}

// Echoes handed ahead leave at most one a millisecond, and each one's round
// trip runs from its own send, not from when it was handed on.
TEST_P(Flight, SendsAheadAreAMillisecondApartAndTimedFromTheirOwnSend) {
    const Bytes payload = Payload();
    icmpapi::TIPOptionInformation options{};
    options.Ttl = 64;
    const std::uint32_t loopback = Addr("127.0.0.1");  // answers at once
    const auto start = std::chrono::steady_clock::now();
    constexpr int kEchoes = 16;
    for (int i = 0; i < kEchoes; ++i)
        ASSERT_EQ(icmpapi::IcmpSendEchoAhead(handle_, loopback, payload.data(),
                                             static_cast<WORD>(payload.size()), &options, kTimeoutMs),
                  1u);
    for (int i = 0; i < kEchoes; ++i) {
        Bytes reply(sizeof(TIcmpEchoReply) + payload.size(), 0);
        ASSERT_EQ(icmpapi::IcmpSendEcho(handle_, loopback, payload.data(), static_cast<WORD>(payload.size()),
                                        &options, reply.data(), static_cast<DWORD>(reply.size()), kTimeoutMs),
                  1u);
        TIcmpEchoReply record;
        std::memcpy(&record, reply.data(), sizeof record);
        EXPECT_LT(record.RoundTripTime, 5u) << "echo " << i << ": timed from when it was handed on";
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, ms(kEchoes - 1))
        << "sent faster than one a millisecond";
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Flight, testing::Values(Kind::Datagram, Kind::Raw),
                         icmp_testing::KindName);

}  // namespace
