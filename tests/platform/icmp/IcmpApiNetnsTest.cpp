// The ICMP library against the real kernel, inside the namespace that
// scripts/netns-run made: loopback, test hosts behind veth pairs, a router,
// nftables rules and a scripted responder. Every test runs once with a
// datagram ICMP socket and once with a raw one, and first checks that it got
// the kind it asked for.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/icmp/IcmpApi.h"
#include "platform/icmp/RawPrivilege.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wait.h"
#include "tests/platform/icmp/SocketKind.h"
#include "tests/support/netns/EchoResponder.h"
#include "tests/support/netns/TestNet.h"
#include "tests/support/netns/Unprivileged.h"

namespace icmpapi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testnet::EchoResponder;
using testnet::TestNet;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t Addr(const char* text) { return ::inet_addr(text); }

// What the echo engine sends: the text, then blanks.
Bytes Payload(std::size_t n, const char* text = "Data for Ping Test") {
    Bytes p(n, ' ');
    std::memcpy(p.data(), text, std::min(n, std::strlen(text)));
    return p;
}

struct Outcome {
    DWORD result = 0;
    DWORD lastError = 0;
    TIcmpEchoReply record{};
    Bytes data;  // what followed the record, DataSize bytes, when result is 1
    Clock::duration elapsed{};
};

struct EchoArgs {
    DWORD timeout = 2000;
    BYTE ttl = 64;
    BYTE tos = 0;
    BYTE flags = 0;
    std::size_t extraRoom = 0;  // reply buffer beyond one record and the payload
};

Outcome Echo(HANDLE h, std::uint32_t to, const Bytes& payload, EchoArgs args = {}) {
    TIPOptionInformation options{};
    options.Ttl = args.ttl;
    options.Tos = args.tos;
    options.Flags = args.flags;
    Bytes reply(sizeof(TIcmpEchoReply) + payload.size() + args.extraRoom, 0xcc);
    kernel::SetLastError(0xdead);
    Outcome o;
    const auto start = Clock::now();
    o.result =
        IcmpSendEcho(h, to, payload.empty() ? nullptr : payload.data(), static_cast<WORD>(payload.size()),
                     &options, reply.data(), static_cast<DWORD>(reply.size()), args.timeout);
    o.elapsed = Clock::now() - start;
    o.lastError = kernel::GetLastError();
    std::memcpy(&o.record, reply.data(), sizeof o.record);
    if (o.result == 1 && o.record.DataSize <= reply.size() - sizeof o.record)
        o.data.assign(reply.begin() + sizeof o.record,
                      reply.begin() + static_cast<long>(sizeof o.record + o.record.DataSize));
    return o;
}

long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::string AddrText(std::uint32_t a) {
    in_addr in{};
    in.s_addr = a;
    return ::inet_ntoa(in);
}

using icmp_testing::Listed;

// Echo requests this namespace has sent, from the kernel's ICMP counters.
long EchoesSent() {
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names)) {
        if (names.rfind("Icmp: ", 0) != 0) continue;
        std::getline(in, values);
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "OutEchos") return std::stol(value);
    }
    ADD_FAILURE() << "no OutEchos in /proc/net/snmp";
    return -1;
}

using icmp_testing::Kind;

class IcmpNetns : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        net_ = std::make_unique<TestNet>();  // refuses outside a namespace of our own
        net_->AllowDatagramIcmp(GetParam() == Kind::Datagram);
        handle_ = IcmpCreateFile();
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << "last error " << kernel::GetLastError();
        ASSERT_EQ(Listed("/proc/net/icmp"), GetParam() == Kind::Datagram ? 1 : 0);
        ASSERT_EQ(Listed("/proc/net/raw"), GetParam() == Kind::Raw ? 1 : 0);
    }
    void TearDown() override {
        if (handle_ != INVALID_HANDLE_VALUE) IcmpCloseHandle(handle_);
    }

    // This namespace 192.0.2.1 -- 192.0.2.2 a test host.
    TestNet::Host& DirectHost() {
        TestNet::Host& host = net_->AddHost("host");
        net_->Link(nullptr, "192.0.2.1/24", &host, "192.0.2.2/24");
        net_->Sysctl(&host, "net.ipv4.icmp_ratelimit", "0");
        return host;
    }

    // This namespace 192.0.2.1 -- 192.0.2.2 router 198.51.100.1 -- 198.51.100.2 far host,
    // the far link with the given MTU (0: the default of 1500).
    TestNet::Host& RoutedHost(int farLinkMtu = 0) {
        TestNet::Host& router = net_->AddHost("router");
        TestNet::Host& far = net_->AddHost("far");
        net_->Link(nullptr, "192.0.2.1/24", &router, "192.0.2.2/24");
        const auto [routerEnd, farEnd] = net_->Link(&router, "198.51.100.1/24", &far, "198.51.100.2/24");
        if (farLinkMtu > 0) {
            net_->Ip(&router, {"link", "set", routerEnd, "mtu", std::to_string(farLinkMtu)});
            net_->Ip(&far, {"link", "set", farEnd, "mtu", std::to_string(farLinkMtu)});
        }
        net_->Sysctl(&router, "net.ipv4.ip_forward", "1");
        net_->Sysctl(&router, "net.ipv4.icmp_ratelimit", "0");
        net_->Ip(nullptr, {"route", "add", "198.51.100.0/24", "via", "192.0.2.2"});
        net_->Ip(&far, {"route", "add", "default", "via", "198.51.100.1"});
        return far;
    }

    // Puts one rule on the host's input, replacing any rules before it.
    void InputRule(TestNet::Host& host, const std::string& rule) {
        net_->Nft(&host,
                  "flush ruleset\n"
                  "table ip t {\n"
                  "  chain in {\n"
                  "    type filter hook input priority 0; policy accept;\n"
                  "    " +
                      rule +
                      "\n"
                      "  }\n"
                      "}\n");
    }

    void DropEchoes(TestNet::Host& host) { InputRule(host, "icmp type echo-request drop"); }

    std::unique_ptr<TestNet> net_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// --- Replies -------------------------------------------------------------

TEST_P(IcmpNetns, LoopbackReply_CarriesDataAddressAndReplierTtl) {
    // The kernel answers with its own default TTL, so 99 can only come from
    // the reply, not from the 64 we send.
    net_->Sysctl(nullptr, "net.ipv4.ip_default_ttl", "99");
    const Bytes payload = Payload(56);
    for (const char* target : {"127.0.0.1", "127.0.3.4"}) {
        SCOPED_TRACE(target);
        const Outcome o = Echo(handle_, Addr(target), payload);
        ASSERT_EQ(o.result, 1u) << "last error " << o.lastError;
        EXPECT_EQ(o.lastError, 0u);
        EXPECT_EQ(o.record.Status, IP_SUCCESS);
        EXPECT_EQ(AddrText(o.record.Address), target);
        EXPECT_EQ(o.record.DataSize, payload.size());
        EXPECT_EQ(o.data, payload);
        EXPECT_EQ(o.record.Options.Ttl, 99);
        EXPECT_LE(o.record.RoundTripTime, static_cast<DWORD>(Ms(o.elapsed)));
    }
}

TEST_P(IcmpNetns, TypeOfService_EachSendCarriesItsOwn) {
    // The kernel's echo reply repeats the request's TOS; a value cached
    // wrongly between sends would show here.
    for (const BYTE tos : {0x10, 0x28, 0x00, 0x28, 0xb8}) {
        SCOPED_TRACE(static_cast<int>(tos));
        const Outcome o = Echo(handle_, Addr("127.0.0.1"), Payload(8), {.tos = tos});
        ASSERT_EQ(o.result, 1u);
        EXPECT_EQ(o.record.Options.Tos, tos);
    }
}

TEST_P(IcmpNetns, EmptyAndLargestPayload_AreEchoed) {
    const Outcome empty = Echo(handle_, Addr("127.0.0.1"), {});
    ASSERT_EQ(empty.result, 1u);
    EXPECT_EQ(empty.record.DataSize, 0);
    // 65507 bytes: with 8 + 20 bytes of headers, the largest IPv4 datagram.
    const Bytes big = Payload(65507);
    const Outcome o = Echo(handle_, Addr("127.0.0.1"), big);
    ASSERT_EQ(o.result, 1u) << "last error " << o.lastError;
    EXPECT_EQ(o.data, big);
}

TEST_P(IcmpNetns, Success_ClearsTheLastError) {
    kernel::SetLastError(IP_REQ_TIMED_OUT);
    TIcmpEchoReply reply[2];
    ASSERT_EQ(IcmpSendEcho(handle_, Addr("127.0.0.1"), nullptr, 0, nullptr, reply, sizeof reply, 1000), 1u);
    EXPECT_EQ(kernel::GetLastError(), 0u);
}

// --- The request's IP header ----------------------------------------------

TEST_P(IcmpNetns, RequestHeader_CarriesTheOptionsTtlTosAndDontFragmentOfEachSend) {
    // What reached the host, read from the IP header of each request there.
    TestNet::Host& host = DirectHost();
    std::mutex mutex;
    std::vector<Bytes> arrived;
    EchoResponder responder(*net_, host, [&](const EchoResponder::Request& r) {
        {
            std::lock_guard lock(mutex);
            arrived.push_back(r.packet);
        }
        return std::vector<EchoResponder::Send>{{0ms, EchoResponder::ReplyTo(r)}};
    });
    struct Case {
        const char* why;
        BYTE ttl, tos, flags;
        bool dontFragment;
    } cases[] = {
        {"the echo engine's options: no flags", 64, 0x00, 0x00, false},
        {"DF asked", 37, 0x28, IP_FLAG_DF, true},
        {"the same again: what the socket kept must still hold", 37, 0x28, IP_FLAG_DF, true},
        {"DF no longer asked", 200, 0xb8, 0x00, false},
        {"every flag bit but DF", 1, 0x10, 0xfd, false},  // TTL 1 still reaches a host on the link
        {"every flag bit", 255, 0x04, 0xff, true},
        {"back to the engine's options", 64, 0x00, 0x00, false},
    };
    // A new link may lose its first ARP request: resolve the neighbour first.
    ASSERT_EQ(Echo(handle_, Addr("192.0.2.2"), Payload(56), {.timeout = 5000}).result, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Outcome o =
            Echo(handle_, Addr("192.0.2.2"), Payload(56), {.ttl = c.ttl, .tos = c.tos, .flags = c.flags});
        ASSERT_EQ(o.result, 1u) << "last error " << o.lastError;
        Bytes header;
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(arrived.empty());
            header = arrived.back();
        }
        ASSERT_GE(header.size(), 20u);
        EXPECT_EQ(header[8], c.ttl) << "time to live as it arrived";
        EXPECT_EQ(header[1], c.tos) << "type of service as it arrived";
        EXPECT_EQ((header[6] & 0x40) != 0, c.dontFragment) << "the don't-fragment bit";
    }
    // No options at all: no DF either, and the system's time to live.
    net_->Sysctl(nullptr, "net.ipv4.ip_default_ttl", "99");
    TIcmpEchoReply reply[2];
    ASSERT_EQ(IcmpSendEcho(handle_, Addr("192.0.2.2"), nullptr, 0, nullptr, reply, sizeof reply, 2000), 1u);
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived.back()[8], 99);
    EXPECT_EQ(arrived.back()[1], 0);
    EXPECT_EQ(arrived.back()[6] & 0x40, 0);
}

TEST_P(IcmpNetns, NarrowLinkOnTheWay_FragmentsTheEchoUnlessDontFragmentIsAsked) {
    // 1000 data bytes make a 1028-byte datagram; the router's link to the
    // far host carries 576. Without DF the router fragments it, the far host
    // reassembles and answers (its reply fragmented likewise); with DF the
    // router refuses it ("fragmentation needed"), and once our kernel has
    // learnt the path's MTU it refuses the send itself.
    RoutedHost(576);
    struct Case {
        const char* why;
        std::size_t size;
        BYTE flags;
        DWORD status;
    } cases[] = {
        {"no flags: fragmented on the way and answered", 1000, 0x00, IP_SUCCESS},
        {"DF: the router cannot pass it", 1000, IP_FLAG_DF, IP_PACKET_TOO_BIG},
        {"no flags again: answered, the path's MTU now known", 1000, 0x00, IP_SUCCESS},
        {"DF again: refused before it leaves", 1000, IP_FLAG_DF, IP_PACKET_TOO_BIG},
        {"DF on an echo that fits the narrow link", 500, IP_FLAG_DF, IP_SUCCESS},
        {"the echo engine's options", 1000, 0x00, IP_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Bytes payload = Payload(c.size);
        const Outcome o = Echo(handle_, Addr("198.51.100.2"), payload, {.timeout = 3000, .flags = c.flags});
        EXPECT_EQ(o.lastError, c.status);
        if (c.status == IP_SUCCESS) {
            ASSERT_EQ(o.result, 1u);
            EXPECT_EQ(AddrText(o.record.Address), "198.51.100.2");
            EXPECT_EQ(o.data, payload);
        } else {
            EXPECT_EQ(o.result, 0u);
            EXPECT_EQ(o.record.Status, c.status);
            EXPECT_LT(Ms(o.elapsed), 2000) << "the refusal must end the wait";
        }
    }
}

// --- Errors from the network ----------------------------------------------

TEST_P(IcmpNetns, TtlExpired_NamesTheRouter_AndTheNextEchoGetsThrough) {
    RoutedHost();
    const Outcome expired = Echo(handle_, Addr("198.51.100.2"), Payload(32), {.ttl = 1});
    EXPECT_EQ(expired.result, 0u);
    EXPECT_EQ(expired.lastError, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(expired.record.Status, IP_TTL_EXPIRED_TRANSIT);
    EXPECT_EQ(AddrText(expired.record.Address), "192.0.2.2");
    // The same handle, TTL back at 64: the error (which a raw socket may
    // also hold a second copy of) must not answer this echo.
    const Outcome o = Echo(handle_, Addr("198.51.100.2"), Payload(32));
    ASSERT_EQ(o.result, 1u) << "last error " << o.lastError;
    EXPECT_EQ(AddrText(o.record.Address), "198.51.100.2");
    EXPECT_EQ(o.record.Options.Ttl, 63);  // the far host's 64, less the router's hop
}

TEST_P(IcmpNetns, RejectingHost_StatusFollowsTheIcmpCode) {
    TestNet::Host& host = DirectHost();
    struct Case {
        const char* reject;
        DWORD status;
    } cases[] = {
        {"net-unreachable", IP_DEST_NET_UNREACHABLE},   {"host-unreachable", IP_DEST_HOST_UNREACHABLE},
        {"prot-unreachable", IP_DEST_PROT_UNREACHABLE}, {"port-unreachable", IP_DEST_PORT_UNREACHABLE},
        {"net-prohibited", IP_DEST_NET_UNREACHABLE},    {"host-prohibited", IP_DEST_HOST_UNREACHABLE},
        {"admin-prohibited", IP_DEST_HOST_UNREACHABLE},
    };
    // A new link may lose its first ARP request (a second follows a second
    // later): resolve the neighbour first, so each case times only its error.
    ASSERT_EQ(Echo(handle_, Addr("192.0.2.2"), Payload(56), {.timeout = 5000}).result, 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reject);
        InputRule(host, std::string("icmp type echo-request reject with icmp type ") + c.reject);
        const Outcome o = Echo(handle_, Addr("192.0.2.2"), Payload(56));
        EXPECT_EQ(o.result, 0u);
        EXPECT_EQ(o.lastError, c.status);
        EXPECT_EQ(o.record.Status, c.status);
        EXPECT_EQ(AddrText(o.record.Address), "192.0.2.2");
        EXPECT_LT(Ms(o.elapsed), 1000);  // the error ends the wait
    }
}

TEST_P(IcmpNetns, NoHostOnTheLink_IsHostUnreachableAfterArpGivesUp) {
    TestNet::Host& host = net_->AddHost("empty");
    const auto [here, there] = net_->Link(nullptr, "192.0.2.1/24", &host, "");
    // One ARP probe of 200 ms instead of the default three of a second.
    net_->Sysctl(nullptr, "net.ipv4.neigh." + here + ".mcast_solicit", "1");
    net_->Sysctl(nullptr, "net.ipv4.neigh." + here + ".retrans_time_ms", "200");
    const Outcome o = Echo(handle_, Addr("192.0.2.77"), Payload(56), {.timeout = 4000});
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.lastError, IP_DEST_HOST_UNREACHABLE);
    EXPECT_EQ(o.record.Status, IP_DEST_HOST_UNREACHABLE);
    EXPECT_LT(Ms(o.elapsed), 3000);
}

TEST_P(IcmpNetns, HostErrorsAboutOurEcho_MapToTheirStatus) {
    TestNet::Host& host = DirectHost();
    struct Case {
        BYTE type, code;
        DWORD status;
        bool rawOnly;  // the kernel keeps it from datagram sockets
        BYTE flags = 0;
    } cases[] = {
        {12, 0, IP_PARAM_PROBLEM, false},
        {11, 0, IP_TTL_EXPIRED_TRANSIT, false},
        // "Fragmentation needed" answers only an echo that forbade it: the
        // kernel keeps it from a datagram socket whose echo had no DF.
        {3, 4, IP_PACKET_TOO_BIG, false, IP_FLAG_DF},
        {3, 5, IP_BAD_ROUTE, false},
        {11, 1, IP_TTL_EXPIRED_REASSEM, true},
    };
    for (const Case& c : cases) {
        if (c.rawOnly && GetParam() == Kind::Datagram) continue;
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
        EchoResponder responder(*net_, host, [&c](const EchoResponder::Request& r) {
            return std::vector<EchoResponder::Send>{{0ms, EchoResponder::ErrorAbout(r, c.type, c.code)}};
        });
        const Outcome o = Echo(handle_, Addr("192.0.2.2"), Payload(56), {.timeout = 1000, .flags = c.flags});
        EXPECT_EQ(o.result, 0u);
        EXPECT_EQ(o.lastError, c.status);
        EXPECT_EQ(AddrText(o.record.Address), "192.0.2.2");
    }
}

// --- What is not the answer -----------------------------------------------

TEST_P(IcmpNetns, LateReplyToEarlierEcho_IsNotTakenForTheNextOne) {
    TestNet::Host& host = DirectHost();
    EchoResponder responder(*net_, host, [](const EchoResponder::Request& r) {
        return std::vector<EchoResponder::Send>{{150ms, EchoResponder::ReplyTo(r)}};
    });
    const Outcome first = Echo(handle_, Addr("192.0.2.2"), Payload(10, "first"), {.timeout = 50});
    EXPECT_EQ(first.lastError, IP_REQ_TIMED_OUT);
    // The first reply arrives while we wait for the second.
    const Outcome second = Echo(handle_, Addr("192.0.2.2"), Payload(20, "second"));
    ASSERT_EQ(second.result, 1u) << "last error " << second.lastError;
    EXPECT_EQ(second.data, Payload(20, "second"));
}

TEST_P(IcmpNetns, ForgedAndDamagedReplies_AreSkipped) {
    TestNet::Host& host = DirectHost();
    EchoResponder responder(*net_, host, [](const EchoResponder::Request& r) {
        Bytes badSum = EchoResponder::ReplyTo(r);
        badSum[3] ^= 0x01;
        Bytes truncated = EchoResponder::ReplyTo(r);
        truncated.resize(6);
        return std::vector<EchoResponder::Send>{
            {0ms, badSum},
            {0ms, truncated},
            {0ms, EchoResponder::Message(0, 0, r.id, static_cast<WORD>(r.seq - 1), r.data)},
            {0ms, EchoResponder::Message(0, 0, r.id, static_cast<WORD>(r.seq + 1), r.data)},
            {0ms, EchoResponder::Message(0, 0, static_cast<WORD>(r.id ^ 0x8000), r.seq, r.data)},
            // A redirect is no answer: the router passed the echo on.
            {0ms, EchoResponder::ErrorAbout(r, 5, 1)},
            {30ms, EchoResponder::ReplyTo(r)},
        };
    });
    const Outcome o = Echo(handle_, Addr("192.0.2.2"), Payload(56));
    ASSERT_EQ(o.result, 1u) << "last error " << o.lastError;
    EXPECT_EQ(o.data, Payload(56));
    EXPECT_GE(o.record.RoundTripTime, 30u);  // it was the last message that answered
}

TEST_P(IcmpNetns, ReplyWithMoreDataThanSent_DoesNotFitTheBuffer) {
    TestNet::Host& host = DirectHost();
    EchoResponder responder(*net_, host, [](const EchoResponder::Request& r) {
        Bytes more = r.data;
        more.insert(more.end(), {'x', 'y', 'z', '!'});
        return std::vector<EchoResponder::Send>{{0ms, EchoResponder::Message(0, 0, r.id, r.seq, more)}};
    });
    const Outcome tight = Echo(handle_, Addr("192.0.2.2"), Payload(56));
    EXPECT_EQ(tight.result, 0u);
    EXPECT_EQ(tight.lastError, IP_BUF_TOO_SMALL);
    EXPECT_EQ(tight.record.Status, IP_BUF_TOO_SMALL);
    // With room, the caller sees what actually came back.
    const Outcome roomy = Echo(handle_, Addr("192.0.2.2"), Payload(56), {.extraRoom = 4});
    ASSERT_EQ(roomy.result, 1u);
    EXPECT_EQ(roomy.record.DataSize, 60);
}

// --- Waiting ---------------------------------------------------------------

TEST_P(IcmpNetns, DroppingHost_TimesOutAtTheTimeout) {
    DropEchoes(DirectHost());
    const Outcome o = Echo(handle_, Addr("192.0.2.2"), Payload(56), {.timeout = 300});
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.lastError, IP_REQ_TIMED_OUT);
    EXPECT_EQ(o.record.Status, IP_REQ_TIMED_OUT);
    EXPECT_GE(Ms(o.elapsed), 300);
    EXPECT_LT(Ms(o.elapsed), 2 * 300);  // not waited twice
}

extern "C" void CountSignal(int) {}

TEST_P(IcmpNetns, SignalsDuringTheWait_NeitherShortenNorLengthenIt) {
    DropEchoes(DirectHost());
    // A handler without SA_RESTART, so every signal interrupts the poll().
    struct sigaction action {
    }, old{};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &old), 0);
    itimerval every7ms{{0, 7000}, {0, 7000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every7ms, nullptr), 0);
    const Outcome o = Echo(handle_, Addr("192.0.2.2"), Payload(56), {.timeout = 300});
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(o.lastError, IP_REQ_TIMED_OUT);
    EXPECT_GE(Ms(o.elapsed), 300);
    EXPECT_LT(Ms(o.elapsed), 2 * 300);  // not waited twice
}

TEST_P(IcmpNetns, NegativeTimeout_ReturnsAtOnce) {
    DropEchoes(DirectHost());
    for (const DWORD timeout : {0xffffffffu, 0x80000000u, 0u}) {
        SCOPED_TRACE(timeout);
        const Outcome o = Echo(handle_, Addr("192.0.2.2"), Payload(56), {.timeout = timeout});
        EXPECT_EQ(o.result, 0u);
        EXPECT_EQ(o.lastError, IP_REQ_TIMED_OUT);
        EXPECT_LT(Ms(o.elapsed), 1000);  // read unsigned, it would wait for days
    }
}

// --- Refused before sending ------------------------------------------------

TEST_P(IcmpNetns, BadArguments_AreRefusedWithoutSending) {
    const long before = EchoesSent();
    const Outcome zero = Echo(handle_, 0, Payload(56));
    EXPECT_EQ(zero.lastError, IP_BAD_DESTINATION);
    EXPECT_EQ(zero.record.Status, IP_BAD_DESTINATION);

    // One byte short of a record plus the request's data.
    Bytes reply(sizeof(TIcmpEchoReply) + 56 - 1);
    const Bytes payload = Payload(56);
    EXPECT_EQ(IcmpSendEcho(handle_, Addr("127.0.0.1"), payload.data(), 56, nullptr, reply.data(),
                           static_cast<DWORD>(reply.size()), 1000),
              0u);
    EXPECT_EQ(kernel::GetLastError(), IP_BUF_TOO_SMALL);

    const Outcome ttl0 = Echo(handle_, Addr("127.0.0.1"), Payload(56), {.ttl = 0});
    EXPECT_EQ(ttl0.lastError, IP_BAD_OPTION);

    EXPECT_EQ(IcmpSendEcho(handle_, Addr("127.0.0.1"), nullptr, 56, nullptr, reply.data(),
                           static_cast<DWORD>(reply.size() + 1), 1000),
              0u);
    EXPECT_EQ(kernel::GetLastError(), 87u);  // data size without data
    EXPECT_EQ(EchoesSent(), before);
    // The counter does count: a real echo moves it.
    ASSERT_EQ(Echo(handle_, Addr("127.0.0.1"), Payload(56)).result, 1u);
    EXPECT_EQ(EchoesSent(), before + 1);
}

TEST_P(IcmpNetns, SendErrors_MapToStatus) {
    DirectHost();
    // No route at all in this namespace for 203.0.113.0/24.
    EXPECT_EQ(Echo(handle_, Addr("203.0.113.5"), Payload(56)).lastError, IP_DEST_NET_UNREACHABLE);
    // The link's broadcast address, refused without SO_BROADCAST.
    EXPECT_EQ(Echo(handle_, Addr("192.0.2.255"), Payload(56)).lastError, IP_BAD_DESTINATION);
    // 65535 bytes of data do not fit in an IPv4 datagram with the headers.
    const Outcome big = Echo(handle_, Addr("127.0.0.1"), Payload(65535));
    EXPECT_EQ(big.lastError, IP_PACKET_TOO_BIG);
    EXPECT_EQ(big.record.Status, IP_PACKET_TOO_BIG);
}

// --- Handles ---------------------------------------------------------------

TEST_P(IcmpNetns, ClosedOrUnknownHandle_IsInvalid) {
    ASSERT_EQ(IcmpCloseHandle(handle_), 1);
    const HANDLE closed = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    for (const HANDLE h : {closed, HANDLE{-1}, HANDLE{-7}, HANDLE{1 << 20}}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(Echo(h, Addr("127.0.0.1"), Payload(8)).lastError, 6u);
        EXPECT_EQ(IcmpCloseHandle(h), 0);
    }
    EXPECT_EQ(Listed("/proc/net/icmp") + Listed("/proc/net/raw"), 0);  // the socket is closed
}

TEST_P(IcmpNetns, ConcurrentHandles_EachGetsOnlyItsOwnReplies) {
    // Two handles pinging the same address at once: a raw socket sees both
    // replies, so only the identifier tells them apart.
    std::atomic<int> wrong{0};
    auto worker = [&wrong](const char* text) {
        const HANDLE h = IcmpCreateFile();
        if (h == INVALID_HANDLE_VALUE) {
            ++wrong;
            return;
        }
        const Bytes payload = Payload(24, text);
        for (int i = 0; i < 300; ++i) {
            const Outcome o = Echo(h, Addr("127.0.0.1"), payload);
            if (o.result != 1 || o.data != payload) ++wrong;
        }
        IcmpCloseHandle(h);
    };
    std::thread a(worker, "first worker");
    std::thread b(worker, "second worker");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_P(IcmpNetns, IdleHandle_OthersRepliesDoNotCrowdOutItsOwn) {
    // Another program's echoes while this handle waits for nothing: a raw
    // socket gets a copy of each reply, and a receive buffer full of them
    // would drop this handle's next reply on arrival.
    const HANDLE other = IcmpCreateFile();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(Echo(other, Addr("127.0.0.1"), Payload(56)).result, 1u);
    IcmpCloseHandle(other);
    const Outcome o = Echo(handle_, Addr("127.0.0.1"), Payload(56), {.timeout = 1000});
    EXPECT_EQ(o.result, 1u) << "last error " << o.lastError;
}

// The sender's wait hook: says that its echo is out and waits for the
// answer, then waits as the plain poll() does.
std::atomic<bool> g_echoWaits{false};
kernel::WaitResult NoteTheWait(int fd, short events, int timeoutMs, short& revents) {
    g_echoWaits = true;
    return kernel::PollDescriptor(fd, events, timeoutMs, revents);
}

TEST_P(IcmpNetns, CloseDuringSend_TheSendFinishesSafely) {
    DropEchoes(DirectHost());
    Outcome o;
    g_echoWaits = false;
    std::thread sender([&] {
        kernel::SetWaitHook(&NoteTheWait);
        o = Echo(handle_, Addr("192.0.2.2"), Payload(56), {.timeout = 300});
        kernel::SetWaitHook(nullptr);
    });
    // Closed while the echo waits for its answer.
    for (const auto end = Clock::now() + 10s; !g_echoWaits && Clock::now() < end;) std::this_thread::yield();
    EXPECT_TRUE(g_echoWaits) << "the echo never waited";
    EXPECT_EQ(IcmpCloseHandle(handle_), 1);
    sender.join();
    EXPECT_EQ(o.lastError, IP_REQ_TIMED_OUT);
    EXPECT_EQ(Echo(handle_, Addr("127.0.0.1"), Payload(8)).lastError, 6u);
    EXPECT_EQ(Listed("/proc/net/icmp") + Listed("/proc/net/raw"), 0);
    handle_ = INVALID_HANDLE_VALUE;
}

INSTANTIATE_TEST_SUITE_P(BothKinds, IcmpNetns, testing::Values(Kind::Datagram, Kind::Raw),
                         icmp_testing::KindName);

// --- Opening ----------------------------------------------------------------

// Runs `body` in a child process without CAP_NET_RAW; its exit code is the result.
int WithoutRawCapability(int (*body)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) ::_exit(100);
        data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(101);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

TEST(IcmpOpen, NeitherKindAllowed_FailsWithTheRawSocketsErrno) {
    TestNet net;
    net.AllowDatagramIcmp(false);
    EXPECT_EQ(WithoutRawCapability([] {
                  const HANDLE h = IcmpCreateFile();
                  return h == INVALID_HANDLE_VALUE && kernel::GetLastError() == EPERM ? 0 : 1;
              }),
              0);
    // Datagram sockets need no capability at all.
    net.AllowDatagramIcmp(true);
    EXPECT_EQ(WithoutRawCapability([] {
                  const HANDLE h = IcmpCreateFile();
                  if (h == INVALID_HANDLE_VALUE) return 1;
                  TIcmpEchoReply reply[2];
                  return IcmpSendEcho(h, ::inet_addr("127.0.0.1"), nullptr, 0, nullptr, reply, sizeof reply,
                                      1000) == 1
                             ? 0
                             : 2;
              }),
              0);
}

// Runs `body` in a child process that is no longer root (uid nobody, gid
// still 0) and holds CAP_NET_RAW as a program file's cap_net_raw+p leaves it:
// permitted, not effective. Its exit code is the result; 77 (kCannotDrop)
// when no such process can be had here, with the reason on stderr.
constexpr int kCannotDrop = 77;
int AsUserWithPermittedRawCapability(int (*body)()) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string problem = testnet::BecomeUnprivileged(65534, 0, true);
        if (!problem.empty()) {
            std::fprintf(stderr, "cannot become a user other than root here: %s\n", problem.c_str());
            ::_exit(kCannotDrop);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 102;
}

// A case that needs a user other than root, where none can be had: skipped,
// saying why, except in CI (VANTREL_REQUIRE_NETNS=1), where it must run.
#define SKIP_IF_CANNOT_DROP(result)                                                            \
    do {                                                                                       \
        if ((result) == kCannotDrop) {                                                         \
            const char* required = std::getenv("VANTREL_REQUIRE_NETNS");                       \
            ASSERT_FALSE(required&& std::string(required) == "1")                              \
                << "no user other than root can be had here (see the message above)";          \
            GTEST_SKIP() << "no user other than root can be had here (see the message above)"; \
        }                                                                                      \
    } while (false)

// Whether the calling thread still holds CAP_NET_RAW in any way.
bool HoldsRawCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return true;
    const auto bit = 1u << (CAP_NET_RAW % 32);
    const auto& d = data[CAP_NET_RAW / 32];
    return ((d.permitted | d.effective | d.inheritable) & bit) != 0;
}

int EchoToLoopback(HANDLE h) {
    TIcmpEchoReply reply[2];
    return IcmpSendEcho(h, ::inet_addr("127.0.0.1"), nullptr, 0, nullptr, reply, sizeof reply, 1000) == 1;
}

TEST(IcmpOpen, FileCapability_OpensOneRawSocketAtStartThenIsGivenUp) {
    TestNet net;
    // No datagram socket for anyone: the one reserved raw socket serves the
    // first handle; the second has no privilege left to open another.
    net.AllowDatagramIcmp(false);
    const int reserved = AsUserWithPermittedRawCapability([] {
        ReserveRawSocketAndDropPrivilege();
        if (HoldsRawCapability()) return 1;
        const HANDLE first = IcmpCreateFile();
        if (first == INVALID_HANDLE_VALUE) return 2;
        if (!EchoToLoopback(first)) return 3;
        const HANDLE second = IcmpCreateFile();
        return second == INVALID_HANDLE_VALUE && kernel::GetLastError() == EPERM ? 0 : 4;
    });
    SKIP_IF_CANNOT_DROP(reserved);
    EXPECT_EQ(reserved, 0) << "1: still holds the capability, 2: no first handle, 3: its echo "
                              "failed, 4: a second raw socket was opened";
    // Datagram sockets allowed (for group 0): no raw socket is reserved, the
    // capability goes all the same, and every handle is a datagram one.
    net.AllowDatagramIcmp(true);
    const int datagram = AsUserWithPermittedRawCapability([] {
        ReserveRawSocketAndDropPrivilege();
        if (HoldsRawCapability()) return 1;
        if (TakeReservedRawSocket()) return 2;
        for (int i = 0; i < 2; ++i) {
            const HANDLE h = IcmpCreateFile();
            if (h == INVALID_HANDLE_VALUE || !EchoToLoopback(h)) return 3;
        }
        return 0;
    });
    SKIP_IF_CANNOT_DROP(datagram);
    EXPECT_EQ(datagram, 0) << "1: still holds the capability, 2: a raw socket was reserved, 3: "
                              "a datagram handle failed";
}

TEST(IcmpOpen, TableFull_FailsCleanlyAndRecovers) {
    TestNet net;
    std::vector<HANDLE> handles;
    for (int i = 0; i < 1000; ++i) {
        const HANDLE h = IcmpCreateFile();
        if (h == INVALID_HANDLE_VALUE) break;
        handles.push_back(h);
    }
    ASSERT_LT(handles.size(), 1000u) << "the handle table never fills";
    EXPECT_EQ(kernel::GetLastError(), static_cast<DWORD>(EMFILE));
    ASSERT_EQ(IcmpCloseHandle(handles.back()), 1);
    handles.pop_back();
    const HANDLE again = IcmpCreateFile();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    handles.push_back(again);
    for (const HANDLE h : handles) IcmpCloseHandle(h);
}

}  // namespace
}  // namespace icmpapi
