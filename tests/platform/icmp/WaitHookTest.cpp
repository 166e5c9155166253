// The ICMP library's wait through the thread's wait hook, against the real
// kernel inside a namespace of the test's own, where 127.0.0.2 never
// answers: a hook that ends the wait early ends the echo at once as timed
// out, what has already arrived still counts, and a hook belongs to the
// thread that set it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/icmp/IcmpAhead.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wait.h"
#include "tests/platform/icmp/HostileHost.h"
#include "tests/support/netns/TestNet.h"

namespace icmpapi {
namespace {

std::atomic<int> hookCalls{0};

// Ends every wait that would block, after a short look, as Stop does.
kernel::WaitResult CancelAfterALook(int fd, short events, int timeoutMs, short& revents) {
    ++hookCalls;
    const kernel::WaitResult r = kernel::PollDescriptor(fd, events, timeoutMs == 0 ? 0 : 50, revents);
    return r == kernel::WaitResult::TimedOut && timeoutMs != 0 ? kernel::WaitResult::Cancelled : r;
}

// Waits until the answer is there, then says the wait was ended from
// outside anyway: the answer that came first must still count.
kernel::WaitResult CancelOnceItArrived(int fd, short events, int timeoutMs, short& revents) {
    ++hookCalls;
    const kernel::WaitResult r = kernel::PollDescriptor(fd, events, timeoutMs, revents);
    return r == kernel::WaitResult::Ready ? kernel::WaitResult::Cancelled : r;
}

// Notes the turn of each wait, and waits plainly.
std::vector<kernel::WaitTurn> turns;
kernel::WaitResult NoteTheTurn(int fd, short events, int timeoutMs, short& revents) {
    turns.push_back(kernel::ThisWaitTurn());
    return kernel::PollDescriptor(fd, events, timeoutMs, revents);
}

struct Outcome {
    DWORD result;
    DWORD lastError;
    TIcmpEchoReply record;
};

Outcome Echo(HANDLE h, const char* to, DWORD timeout) {
    std::vector<std::uint8_t> payload(56, ' ');
    std::vector<std::uint8_t> reply(sizeof(TIcmpEchoReply) + payload.size());
    TIPOptionInformation options{};
    options.Ttl = 64;
    Outcome o{};
    o.result = IcmpSendEcho(h, ::inet_addr(to), payload.data(), static_cast<WORD>(payload.size()), &options,
                            reply.data(), static_cast<DWORD>(reply.size()), timeout);
    o.lastError = kernel::GetLastError();
    std::memcpy(&o.record, reply.data(), sizeof o.record);
    return o;
}

class WaitHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = testnet::IsolationProblem();
        if (!problem.empty()) GTEST_SKIP() << "not isolated: " << problem;
        net.emplace();
        net->DropEchoRequests(nullptr, "127.0.0.2");
        handle = IcmpCreateFile();
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "errno " << kernel::GetLastError();
        hookCalls = 0;
    }
    void TearDown() override {
        kernel::SetWaitHook(nullptr);
        if (handle != INVALID_HANDLE_VALUE) IcmpCloseHandle(handle);
        net.reset();
    }

    std::optional<testnet::TestNet> net;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// Without the hook's end, this echo would wait 24 days.
TEST_F(WaitHookTest, AWaitEndedFromOutsideEndsTheEchoAsTimedOut) {
    kernel::SetWaitHook(&CancelAfterALook);
    const Outcome o = Echo(handle, "127.0.0.2", 0x7FFFFFFF);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.lastError, IP_REQ_TIMED_OUT);
    EXPECT_EQ(o.record.Status, IP_REQ_TIMED_OUT);
    EXPECT_GE(hookCalls.load(), 1);
}

// A loopback reply is queued before the echo first looks, so it never
// waits: this host answers 30 ms late, and the wait goes through the hook.
TEST_F(WaitHookTest, AnAnswerThatCameBeforeTheEndStillCounts) {
    testnet::TestNet::Host& host = net->AddHost("late");
    net->Link(nullptr, "192.0.2.1/24", &host, "192.0.2.2/24");
    hostile::HostileHost responder(*net, host);
    responder.Expect([](const hostile::Request& r) {
        return std::vector<hostile::Send>{
            {std::chrono::milliseconds(30),
             hostile::Ip(r.to, r.from, hostile::EchoReply(r.id, r.seq, r.data))}};
    });
    kernel::SetWaitHook(&CancelOnceItArrived);
    const Outcome o = Echo(handle, "192.0.2.2", 5000);
    EXPECT_EQ(o.result, 1u);
    EXPECT_EQ(o.record.Status, IP_SUCCESS);
    EXPECT_EQ(o.record.Address, ::inet_addr("192.0.2.2"));
    EXPECT_GE(hookCalls.load(), 1) << "the echo never waited";
}

// A host that sends two packets that are not the answer, 30 ms apart, then
// the answer: the first wait is the echo's first, and each wait after a
// packet that was not the answer comes Again, so a hook that looks quickly
// first knows to run its loop instead.
TEST_F(WaitHookTest, WaitsAfterAForeignPacket_ComeAgain) {
    testnet::TestNet::Host& host = net->AddHost("noisy");
    net->Link(nullptr, "192.0.2.1/24", &host, "192.0.2.2/24");
    hostile::HostileHost responder(*net, host);
    responder.Expect([](const hostile::Request& r) {
        const auto wrong = static_cast<std::uint16_t>(r.seq ^ 0x4000);
        return std::vector<hostile::Send>{
            {std::chrono::milliseconds(30),
             hostile::Ip(r.to, r.from, hostile::EchoReply(r.id, wrong, r.data))},
            {std::chrono::milliseconds(60),
             hostile::Ip(r.to, r.from, hostile::EchoReply(r.id, wrong, r.data))},
            {std::chrono::milliseconds(90),
             hostile::Ip(r.to, r.from, hostile::EchoReply(r.id, r.seq, r.data))}};
    });
    turns.clear();
    kernel::SetWaitHook(&NoteTheTurn);
    const Outcome o = Echo(handle, "192.0.2.2", 5000);
    EXPECT_EQ(o.result, 1u);
    ASSERT_GE(turns.size(), 3u) << "each packet ended a wait of its own";
    EXPECT_EQ(turns.front(), kernel::WaitTurn::First);
    for (std::size_t i = 1; i < turns.size(); ++i)
        EXPECT_EQ(turns[i], kernel::WaitTurn::Again) << "wait " << i;
    EXPECT_EQ(kernel::ThisWaitTurn(), kernel::WaitTurn::First) << "the turn outlived the hook's call";
}

// An echo's turn to leave: at once with neither an interval nor echoes
// ahead (no wait at all); with an interval, one ended from outside during
// the pause says so, for the echo alone and for the first echo ahead that
// the interval holds back, which is then never sent: Stop leaves nothing
// of it to report.
TEST_F(WaitHookTest, AWaitForTheEchosTurnEndedFromOutsideSendsNothing) {
    kernel::SetWaitHook(&CancelAfterALook);
    const std::uint32_t loopback = ::inet_addr("127.0.0.1");
    EXPECT_EQ(IcmpAwaitSend(handle, loopback), 1);
    EXPECT_EQ(hookCalls.load(), 0) << "nothing to wait for, yet it waited";

    ASSERT_EQ(IcmpSetInterval(handle, 60000), 1);
    EXPECT_EQ(IcmpAwaitSend(handle, loopback), 1) << "a run's first echo goes at once";
    EXPECT_EQ(Echo(handle, "127.0.0.1", 1000).result, 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IcmpAwaitSend(handle, loopback), 0) << "the wait through the pause was not ended";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    ASSERT_EQ(IcmpSetInterval(handle, 60000), 1);
    std::vector<std::uint8_t> payload(56, ' ');
    TIPOptionInformation options{};
    options.Ttl = 64;
    for (const char* to : {"127.0.0.1", "127.0.0.3"})
        ASSERT_EQ(IcmpSendEchoAhead(handle, ::inet_addr(to), payload.data(),
                                    static_cast<WORD>(payload.size()), &options, 1000),
                  1u);
    EXPECT_EQ(IcmpAwaitSend(handle, loopback), 1) << "the first echo ahead left at once";
    EXPECT_EQ(Echo(handle, "127.0.0.1", 1000).result, 1u);
    EXPECT_EQ(IcmpAwaitSend(handle, ::inet_addr("127.0.0.3")), 0);
    EXPECT_EQ(IcmpStopAhead(handle), 0u) << "the echo held back was sent after all";
    EXPECT_EQ(IcmpEchoesAhead(handle), 0u);
}

TEST_F(WaitHookTest, AHookServesOnlyTheThreadThatSetIt) {
    kernel::SetWaitHook(&CancelAfterALook);
    Outcome other{};
    std::thread([&] { other = Echo(handle, "127.0.0.1", 5000); }).join();
    EXPECT_EQ(other.result, 1u) << "the other thread's echo went through the hook";
    EXPECT_EQ(hookCalls.load(), 0);
    EXPECT_EQ(kernel::CurrentWaitHook(), &CancelAfterALook);
}

// Notes the time each wait is given, and waits not at all.
std::vector<int> givenMs;
kernel::WaitResult NoteTheTime(int, short, int timeoutMs, short&) {
    givenMs.push_back(timeoutMs);
    return kernel::WaitResult::TimedOut;
}

// A wait until a deadline hands the hook the milliseconds left, rounded up
// so that it never wakes short of the deadline: 0 for one that has passed,
// INT_MAX for one beyond what the hook can be given (its caller then waits
// again).
TEST(WaitUntilADeadline, GivesTheHookTheMillisecondsLeftRoundedUp) {
    using std::chrono::microseconds;
    struct Case {
        const char* why;
        kernel::WaitClock::duration fromNow;
        int least;
        int most;
    };
    const Case cases[] = {
        {"passed", microseconds(-5000), 0, 0},
        {"a millisecond and a half", microseconds(1500), 1, 2},
        {"ten seconds", std::chrono::seconds(10), 9990, 10000},
        {"a year", std::chrono::hours(24 * 365), INT_MAX, INT_MAX},
    };
    kernel::SetWaitHook(&NoteTheTime);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        givenMs.clear();
        short revents = 0;
        const auto deadline = kernel::WaitClock::now() + c.fromNow;
        EXPECT_EQ(kernel::WaitForDescriptor(-1, POLLIN, deadline, revents), kernel::WaitResult::TimedOut);
        const auto left = std::chrono::duration_cast<microseconds>(deadline - kernel::WaitClock::now());
        ASSERT_EQ(givenMs.size(), 1u);
        EXPECT_GE(givenMs[0], c.least);
        EXPECT_LE(givenMs[0], c.most);
        if (c.most < INT_MAX) {
            EXPECT_GE(std::int64_t{givenMs[0]} * 1000, left.count()) << "short of the deadline";
        }
    }
    kernel::SetWaitHook(nullptr);
}

}  // namespace
}  // namespace icmpapi
