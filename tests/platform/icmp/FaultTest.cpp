// Faults in the middle of a run of echoes on one ICMP handle: the route or
// the link going away, the firewall refusing our sends, and a storm of
// signals interrupting every wait. A fault is the status of the echo it hit
// and of no other; the run goes on, and the handle works again as soon as
// the fault is gone. Runs with a datagram and with a raw ICMP socket, inside
// the namespace that scripts/netns-run made.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "tests/platform/icmp/HostileHost.h"
#include "tests/platform/icmp/SocketKind.h"
#include "tests/support/netns/TestNet.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hostile::Bytes;
using hostile::Request;
using icmpapi::TIcmpEchoReply;
using ms = std::chrono::milliseconds;

const std::uint32_t kUs = ::inet_addr("192.0.2.1");
const std::uint32_t kTarget = ::inet_addr("192.0.2.2");

struct Outcome {
    DWORD result = 0;
    DWORD status = 0;
    DWORD rtt = 0;
    ms elapsed{};
};

Outcome Echo(HANDLE handle, DWORD timeoutMs) {
    const Bytes payload(32, 'f');
    Bytes reply(sizeof(TIcmpEchoReply) + payload.size());
    icmpapi::TIPOptionInformation options{};
    options.Ttl = 64;
    const auto start = Clock::now();
    Outcome o;
    o.result = icmpapi::IcmpSendEcho(handle, kTarget, payload.data(), static_cast<WORD>(payload.size()),
                                     &options, reply.data(), static_cast<DWORD>(reply.size()), timeoutMs);
    o.elapsed = std::chrono::duration_cast<ms>(Clock::now() - start);
    o.status = kernel::GetLastError();
    TIcmpEchoReply record;
    std::memcpy(&record, reply.data(), sizeof record);
    o.rtt = record.RoundTripTime;
    return o;
}

hostile::Plan ReplyAfter(ms delay) {
    return [delay](const Request& r) {
        return std::vector<hostile::Send>{
            {delay, hostile::Ip(kTarget, kUs, hostile::EchoReply(r.id, r.seq, r.data))}};
    };
}

using icmp_testing::Kind;
using icmp_testing::Listed;

class IcmpFaults : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        const std::string problem = testnet::IsolationProblem();
        if (!problem.empty()) GTEST_SKIP() << "not isolated: " << problem;
        net_ = std::make_unique<testnet::TestNet>();
        host_ = &net_->AddHost("peer");
        link_ = net_->Link(nullptr, "192.0.2.1/24", host_, "192.0.2.2/24").first;
        net_->AllowDatagramIcmp(GetParam() == Kind::Datagram);
        responder_ = std::make_unique<hostile::HostileHost>(*net_, *host_);
        handle_ = icmpapi::IcmpCreateFile();
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << "last error " << kernel::GetLastError();
        ASSERT_EQ(Listed(GetParam() == Kind::Datagram ? "/proc/net/icmp" : "/proc/net/raw"), 1);
        // A new link's first packet waits for the two ends to learn each
        // other's address, and a try lost meanwhile is sent again only a
        // second later: one echo first, with time for that, so that every
        // echo a case times is the host's alone.
        responder_->Expect(ReplyAfter(0ms));
        const Outcome first = Echo(handle_, 3000);
        ASSERT_EQ(first.result, 1u) << "the link never carried an echo: status " << first.status;
    }
    void TearDown() override {
        if (handle_ != INVALID_HANDLE_VALUE) icmpapi::IcmpCloseHandle(handle_);
        responder_.reset();
        net_.reset();
    }

    std::unique_ptr<testnet::TestNet> net_;
    testnet::TestNet::Host* host_ = nullptr;
    std::string link_;  // our end of the link
    std::unique_ptr<hostile::HostileHost> responder_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_P(IcmpFaults, SendFailuresMidRun_AreThatEchosStatusAndTheRunGoesOn) {
    struct Fault {
        const char* what;
        std::function<void(testnet::TestNet&, const std::string&link)> start, end;
        DWORD status;
    };
    const std::vector<Fault> faults = {
        {"the route to the host is deleted",
         [](testnet::TestNet& n, const std::string& l) {
             n.Ip(nullptr, {"route", "del", "192.0.2.0/24", "dev", l});
         },
         [](testnet::TestNet& n, const std::string& l) {
             n.Ip(nullptr, {"route", "add", "192.0.2.0/24", "dev", l});
         },
         icmpapi::IP_DEST_NET_UNREACHABLE},
        {"our firewall refuses every send",
         [](testnet::TestNet& n, const std::string&) {
             n.Nft(nullptr,
                   "table ip fault {\n"
                   "  chain out {\n"
                   "    type filter hook output priority 0;\n"
                   "    icmp type echo-request drop\n"
                   "  }\n"
                   "}\n");
         },
         [](testnet::TestNet& n, const std::string&) { n.Nft(nullptr, "delete table ip fault\n"); },
         icmpapi::IP_GENERAL_FAILURE},  // EPERM: no status of its own
        {"the link goes down",
         [](testnet::TestNet& n, const std::string& l) {
             n.Ip(nullptr, {"link", "set", l, "down"});
         },
         [](testnet::TestNet& n, const std::string& l) {
             n.Ip(nullptr, {"link", "set", l, "up"});
             n.Ip(nullptr, {"route", "replace", "192.0.2.0/24", "dev", l});
         },
         icmpapi::IP_DEST_NET_UNREACHABLE},
    };
    int faultsSurvived = 0;
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        responder_->Expect(ReplyAfter(5ms));
        const Outcome before = Echo(handle_, 1000);
        ASSERT_EQ(before.result, 1u) << "status " << before.status;

        f.start(*net_, link_);
        const int requests = responder_->Requests();
        for (int i = 0; i < 2; ++i) {
            const Outcome failed = Echo(handle_, 1000);
            EXPECT_EQ(failed.result, 0u);
            EXPECT_EQ(failed.status, f.status);
            EXPECT_LT(failed.elapsed, 500ms) << "a failed send must not wait for the time-out";
        }
        EXPECT_EQ(responder_->Requests(), requests) << "nothing reached the host";
        f.end(*net_, link_);

        // The link may need a moment to carry packets again.
        Outcome after;
        for (int attempt = 0; attempt < 20; ++attempt) {
            responder_->Expect(ReplyAfter(5ms));
            after = Echo(handle_, 300);
            if (after.result == 1) break;
        }
        ASSERT_EQ(after.result, 1u) << "the handle did not recover: status " << after.status;
        ++faultsSurvived;
    }
    std::printf("faults: %s socket, %d mid-run send faults survived\n",
                GetParam() == Kind::Datagram ? "datagram" : "raw", faultsSurvived);
}

extern "C" void IgnoreSignal(int) {}

TEST_P(IcmpFaults, SignalStormDuringARun_EveryEchoKeepsItsAnswerAndItsTime) {
    // No SA_RESTART: every signal interrupts whatever call is under way,
    // sends and waits alike.
    struct sigaction action {
    }, old{};
    action.sa_handler = IgnoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
    itimerval storm{{0, 500}, {0, 500}};  // every half millisecond
    ASSERT_EQ(::setitimer(ITIMER_REAL, &storm, nullptr), 0);

    // Long enough that a reply 20 ms after the echo arrives in time on a
    // loaded machine; a wait begun again after every signal would never end.
    constexpr DWORD kTimeout = 400;
    constexpr int kEchoes = 12;
    int answered = 0, timedOut = 0;
    for (int i = 0; i < kEchoes; ++i) {
        SCOPED_TRACE("echo " + std::to_string(i));
        const bool answers = i % 2 == 0;
        responder_->Expect(answers ? ReplyAfter(20ms) : hostile::Plan());
        const Outcome o = Echo(handle_, kTimeout);
        if (answers) {
            EXPECT_EQ(o.result, 1u) << "status " << o.status;
            EXPECT_GE(o.rtt, 20u);
            answered += o.result == 1;
        } else {
            EXPECT_EQ(o.result, 0u);
            EXPECT_EQ(o.status, icmpapi::IP_REQ_TIMED_OUT);
            EXPECT_GE(o.elapsed, ms(kTimeout));
            timedOut += o.status == icmpapi::IP_REQ_TIMED_OUT;
        }
        // A wait begun again after a signal would last twice the time-out or more.
        EXPECT_LT(o.elapsed, ms(2 * kTimeout)) << "the signals lengthened the wait";
    }
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    std::printf("faults: %s socket, %d echoes under a signal every 0.5 ms: %d answered, %d timed out\n",
                GetParam() == Kind::Datagram ? "datagram" : "raw", kEchoes, answered, timedOut);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, IcmpFaults, testing::Values(Kind::Datagram, Kind::Raw),
                         icmp_testing::KindName);

}  // namespace
