/*
 * Checks TICMP against a scripted ICMP library and resolver: what construction acquires and
 * releases, how address text becomes a target, what a Ping hands to the library and what it keeps
 * from the answer. Requests are read back from net.Echoes() and events from a Recorder. The
 * scripted library has to exist before an engine is made, because the engine's constructor loads
 * it and opens a handle. A host that is not scripted times out, so tests that look only at the
 * request don't set one up.
 */
#include "engine/icmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/winsock/Winsock.h"
#include "tests/support/ScriptedIcmp.h"
#include "tests/support/ScriptedResolver.h"
#include "tests/support/StatusTexts.h"

namespace {

using simnet::Addr;

// Records every event the engine fires, with its Sender.
struct Recorder : rtl::TObject {
    // Grows together with senders in Note: entry i of both describes the same event.
    std::vector<std::string> events;
    std::vector<rtl::TObject*> senders;
    void Display(rtl::TObject* s, const std::string& msg) { Note(s, "display:" + msg); }
    void Request(rtl::TObject* s) { Note(s, "request"); }
    void Reply(rtl::TObject* s, std::int32_t n) { Note(s, "reply:" + std::to_string(n)); }
    void Note(rtl::TObject* s, std::string e) {
        senders.push_back(s);
        events.push_back(std::move(e));
    }
    // The events keep this Recorder's address, so it must stay where it is for as long as the
    // engine may fire.
    void Attach(TICMP& icmp) {
        icmp.SetOnDisplay(TICMPDisplay::Of<&Recorder::Display>(this));
        icmp.SetOnEchoRequest(TNotifyEvent::Of<&Recorder::Request>(this));
        icmp.SetOnEchoReply(TICMPReply::Of<&Recorder::Reply>(this));
    }
};

// Both fakes are built before a test's body and outlive it, so an engine local to the body finds
// them on creation and can still close its handle on destruction.
class EngineTest : public ::testing::Test {
protected:
    simnet::ScriptedIcmp net;
    simnet::ScriptedResolver resolver;
};

TEST_F(EngineTest, FreshEngineHasItsDefaults) {
    TICMP icmp;
    EXPECT_EQ(icmp.Size(), 56);
    EXPECT_EQ(icmp.Timeout(), 4000);
    EXPECT_EQ(icmp.Address(), "");
    EXPECT_EQ(icmp.IPAddress(), 0u);
    EXPECT_EQ(icmp.LastError(), 0);
    EXPECT_EQ(icmp.ErrorString(), "No error");
    const TIcmpEchoReply zero{};
    const TIcmpEchoReply reply = icmp.Reply();
    // Before the first Ping the record reads as all zeros, the same state a timed-out echo leaves.
    EXPECT_EQ(std::memcmp(&reply, &zero, sizeof zero), 0);
    EXPECT_EQ(net.CreateCalls(), 1);
}

TEST_F(EngineTest, DestructionClosesTheHandleFreesTheLibraryAndStopsSockets) {
    // Start-ups are compared with the count at the beginning, so that any already in force in the
    // process don't matter.
    const int startups = winsock::WSAStartupCount();
    {
        TICMP icmp;
        EXPECT_EQ(winsock::WSAStartupCount(), startups + 1);
        EXPECT_EQ(kernel::LoadedModuleCount(), 1);
    }
    // 7 is the handle the scripted library gives out unless a test changes createResult. It must
    // be closed exactly once.
    EXPECT_EQ(net.Closed(), std::vector<HANDLE>{7});
    EXPECT_EQ(kernel::LoadedModuleCount(), 0);
    EXPECT_EQ(winsock::WSAStartupCount(), startups);
}

// Zero counts as an open handle; only -1 from IcmpCreateFile means failure, as the NoHandle case
// below shows.
TEST_F(EngineTest, HandleZeroIsAccepted) {
    net.createResult = 0;
    TICMP icmp;
    EXPECT_EQ(icmp.IcmpHandle(), 0);
}

// One way for construction to fail. Each row spoils a single step and leaves the others able to
// succeed, so the expected message can only come from that step.
struct ConstructionFailure {
    const char* name;
    std::vector<std::string> exports;  // of the scripted module; empty: no module at all
    bool noModule;
    bool startupFails;
    HANDLE createResult;
    const char* message;
};

// The functions the engine can't do without. The finer microsecond call is not among them: an
// engine constructs without it.
const std::vector<std::string> kAll = {"IcmpCreateFile", "IcmpCloseHandle", "IcmpSendEcho"};

class EngineConstruction : public ::testing::TestWithParam<ConstructionFailure> {};

// Whatever step fails, the steps before it must be undone: the module count returns to zero and
// the socket start-ups to their earlier number. The constructor has to do this itself, because C++
// runs no destructor for an object whose constructor throws.
TEST_P(EngineConstruction, FailsWithItsMessageAndReleasesWhatItHeld) {
    const ConstructionFailure& c = GetParam();
    const int startups = winsock::WSAStartupCount();
    simnet::ScriptedIcmp net(c.exports);
    net.createResult = c.createResult;
    // Taken away after ScriptedIcmp is set up, so the engine finds no library to load.
    if (c.noModule) kernel::UnregisterModule("icmp.dll");
    if (c.startupFails) winsock::SetStartupFailure(winsock::WSASYSNOTREADY);
    try {
        TICMP icmp;
        ADD_FAILURE() << "constructed";
    } catch (const TICMPException& e) {
        EXPECT_EQ(e.Message(), c.message);
        // Start-up tells this one apart by its type.
        EXPECT_EQ(dynamic_cast<const ENoPingHandle*>(&e) != nullptr, c.createResult == -1)
            << "only a missing ICMP handle is an ENoPingHandle";
    }
    // This setting is global to the process and would make the engines of later tests fail.
    winsock::SetStartupFailure(0);
    // Holds for the NoHandle row too: the -1 that IcmpCreateFile gave must not be passed to
    // IcmpCloseHandle.
    EXPECT_TRUE(net.Closed().empty()) << "no handle was ever open";
    EXPECT_EQ(kernel::LoadedModuleCount(), 0) << "the library is freed";
    EXPECT_EQ(winsock::WSAStartupCount(), startups) << "WSACleanup ran";
}

// The three export rows each leave out one function and expect the same message, so any single
// missing function is enough to refuse the library. The names become part of the test names, so
// GoogleTest needs them unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Steps, EngineConstruction,
    ::testing::Values(ConstructionFailure{"SocketsDoNotStart", kAll, false, true, 7,
                                          "Error initialising Winsock"},
                      ConstructionFailure{"NoLibrary", kAll, true, false, 7, "Unable to register icmp.dll"},
                      ConstructionFailure{"NoCreateFile",
                                          {"IcmpCloseHandle", "IcmpSendEcho"},
                                          false,
                                          false,
                                          7,
                                          "Error loading DLL functions from icmp.dll"},
                      ConstructionFailure{"NoCloseHandle",
                                          {"IcmpCreateFile", "IcmpSendEcho"},
                                          false,
                                          false,
                                          7,
                                          "Error loading DLL functions from icmp.dll"},
                      ConstructionFailure{"NoSendEcho",
                                          {"IcmpCreateFile", "IcmpCloseHandle"},
                                          false,
                                          false,
                                          7,
                                          "Error loading DLL functions from icmp.dll"},
                      ConstructionFailure{"NoHandle", kAll, false, false, -1,
                                          "Unable to get ping handle from DLL Function IcmpCreateFile in "
                                          "icmp.dll"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, EqualTextIsNotParsedOrLookedUpAgain) {
    TICMP icmp;
    Recorder r;
    r.Attach(icmp);
    icmp.SetAddress("");  // equals the initial empty text: nothing happens
    EXPECT_EQ(icmp.IPAddress(), 0u);
    resolver.Set("box", {"10.1.2.3"});
    icmp.SetAddress("box");
    icmp.SetAddress("box");
    // The second "box" equals the current address text and returns before any lookup.
    EXPECT_EQ(resolver.Calls(), 1);
    EXPECT_EQ(icmp.Address(), "box") << "a name stays a name";
    EXPECT_EQ(icmp.IPAddress(), Addr("10.1.2.3"));
    EXPECT_TRUE(r.events.empty());
}

TEST_F(EngineTest, FailedLookupReportsEveryTimeAndLeavesTheTargetInvalid) {
    TICMP icmp;
    Recorder r;
    r.Attach(icmp);
    icmp.SetAddress("10.0.0.1");
    icmp.SetAddress("nowhere");
    icmp.SetAddress("nowhere");  // never became the address text, so it is looked up again
    EXPECT_EQ(resolver.Calls(), 2);
    EXPECT_EQ(r.events, (std::vector<std::string>{"display:Unable to resolve nowhere",
                                                  "display:Unable to resolve nowhere"}));
    EXPECT_EQ(icmp.LastError(), winsock::WSAHOST_NOT_FOUND);
    EXPECT_EQ(icmp.Address(), "10.0.0.1");
    EXPECT_EQ(icmp.IPAddress(), winsock::INADDR_NONE);

    // The last good text equals the address text, so it changes nothing.
    icmp.SetAddress("10.0.0.1");
    r.events.clear();
    // The target is still INADDR_NONE, so Ping stops before the request event and the send,
    // displays its message and returns 0 replies.
    EXPECT_EQ(icmp.Ping(), 0);
    EXPECT_EQ(r.events, std::vector<std::string>{"display:Invalid host address"});
    EXPECT_EQ(icmp.LastError(), 11018);
    EXPECT_EQ(icmp.ErrorString(), "Bad Destination");
    EXPECT_TRUE(net.Echoes().empty());
}

TEST_F(EngineTest, BroadcastAddressCannotBeTargeted) {
    // Even a successful lookup doesn't help: the address it gives has the same value as
    // INADDR_NONE, which Ping takes for an invalid target.
    resolver.Set("255.255.255.255", {"255.255.255.255"});
    TICMP icmp;
    Recorder r;
    r.Attach(icmp);
    icmp.SetAddress("255.255.255.255");
    EXPECT_EQ(icmp.Ping(), 0);
    EXPECT_EQ(r.events.back(), "display:Invalid host address");
    EXPECT_TRUE(net.Echoes().empty());
}

// A fresh engine's address is 0, not INADDR_NONE, so Ping's check lets it through and an echo is
// sent.
TEST_F(EngineTest, PingBeforeAnyTargetSendsToAddressZero) {
    TICMP icmp;
    icmp.Ping();
    ASSERT_EQ(net.Echoes().size(), 1u);
    EXPECT_EQ(net.Echoes()[0].destination, 0u);
}

struct PayloadCase {
    std::int32_t size;
    std::string expected;
};

// The text has 18 characters: size 10 cuts it to "Data for P", and size 56 adds 38 blanks. The
// order of the rows matters, since going from 65535 back to 10 and 0 shows that a smaller request
// carries nothing over from a larger one.
TEST_F(EngineTest, PayloadIsTheTextThenBlanksWithOneRecordOfReplyRoom) {
    const PayloadCase cases[] = {
        {0, ""},
        {10, "Data for P"},
        {18, "Data for Ping Test"},
        {56, "Data for Ping Test" + std::string(38, ' ')},
        {65535, "Data for Ping Test" + std::string(65535 - 18, ' ')},
        {10, "Data for P"},  // smaller again: nothing of the last request's is left
        {0, ""},
    };
    TICMP icmp;
    icmp.SetAddress("127.0.0.1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        icmp.SetSize(c.size);
        icmp.Ping();
        const simnet::Echo& e = net.Echoes().back();
        EXPECT_EQ(e.data, c.expected);
        // With no data the library is given a null pointer, not the address of an empty buffer.
        EXPECT_EQ(e.dataPointerNull, c.size == 0);
        // Room for the data plus one reply record of 28 bytes: 56 gives 84.
        EXPECT_EQ(e.replySize, static_cast<DWORD>(c.size) + 28);
        EXPECT_EQ(e.options.Ttl, 64);
        EXPECT_EQ(e.options.Tos, 0);
        EXPECT_EQ(e.options.Flags, 0);
        EXPECT_EQ(e.options.OptionsSize, 0);
        EXPECT_EQ(e.options.OptionsData, 0u);
        EXPECT_EQ(e.timeout, 4000u);
        EXPECT_EQ(e.destination, Addr("127.0.0.1"));
    }
}

// SetSize takes any value; Ping checks it. The two sizes lie just outside 0 to 65535, and the
// error comes before the request event, the send and any change of LastError.
TEST_F(EngineTest, SizeOutsideTheSixteenBitRangeRaisesBeforeAnything) {
    TICMP icmp;
    Recorder r;
    r.Attach(icmp);
    icmp.SetAddress("127.0.0.1");
    for (std::int32_t size : {-1, 65536}) {
        icmp.SetSize(size);
        try {
            icmp.Ping();
            ADD_FAILURE() << "no range error for " << size;
        } catch (const rtl::ERangeError& e) {
            EXPECT_EQ(e.Message(), "Range check error");
        }
        EXPECT_EQ(icmp.LastError(), 0);
    }
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(net.Echoes().empty());
}

TEST_F(EngineTest, EventsComeInOrderWithTheEngineAsSender) {
    TICMP icmp;
    Recorder r;
    r.Attach(icmp);
    std::vector<std::string> atSend;
    // Runs inside the send and copies the events so far, which proves that the request event comes
    // before the send and the reply event after it.
    net.onSend = [&](const simnet::Echo&) { atSend = r.events; };
    net.SetHost("127.0.0.1", {});
    icmp.SetAddress("127.0.0.1");
    EXPECT_EQ(icmp.Ping(), 1);
    EXPECT_EQ(atSend, std::vector<std::string>{"request"});
    // The number is the count of replies, the same value that Ping returns.
    EXPECT_EQ(r.events, (std::vector<std::string>{"request", "reply:1"}));
    for (auto* s : r.senders) EXPECT_EQ(s, &icmp);
}

// The handler sets the size to 5 before the send, yet 56 bytes go out with 56 + 28 = 84 bytes of
// reply room. Reading the size again after the event could make the length passed disagree with
// the buffers already prepared.
TEST_F(EngineTest, SizeIsReadOnceEvenIfAHandlerChangesIt) {
    struct Changer : rtl::TObject {
        TICMP* icmp;
        void Request(rtl::TObject*) { icmp->SetSize(5); }
    } changer;
    TICMP icmp;
    changer.icmp = &icmp;
    icmp.SetOnEchoRequest(TNotifyEvent::Of<&Changer::Request>(&changer));
    icmp.SetAddress("127.0.0.1");
    icmp.Ping();
    EXPECT_EQ(net.Echoes().back().data.size(), 56u);
    EXPECT_EQ(net.Echoes().back().replySize, 84u);
}

// A Ping made from inside another's request handler sends its own request
// and leaves the outer one's as it was.
TEST_F(EngineTest, APingInsideAnotherKeepsEachRequestItsOwn) {
    struct Nester : rtl::TObject {
        TICMP* icmp;
        int depth = 0;
        void Request(rtl::TObject*) {
            // The inner Ping fires this handler too; without the counter it would nest without
            // end. It is never reset, so later calls of Ping don't nest either.
            if (depth++ > 0) return;
            icmp->SetSize(300);  // more room than the outer echo's
            icmp->Ping();
        }
    } nester;
    TICMP icmp;
    nester.icmp = &icmp;
    icmp.SetOnEchoRequest(TNotifyEvent::Of<&Nester::Request>(&nester));
    icmp.SetAddress("127.0.0.1");
    icmp.Ping();
    ASSERT_EQ(net.Echoes().size(), 2u);
    // The inner echo comes first in the list, because the outer one is sent only after its handler
    // returns. 300 - 18 leaves 282 blanks; the outer echo keeps its 56 bytes, so 38.
    EXPECT_EQ(net.Echoes()[0].data, "Data for Ping Test" + std::string(282, ' '));
    EXPECT_EQ(net.Echoes()[1].data, "Data for Ping Test" + std::string(38, ' '));
    EXPECT_EQ(net.Echoes()[1].replySize, 84u);
    icmp.Ping();  // size 300 now, on the engine's own buffers again
    EXPECT_EQ(net.Echoes().back().data, "Data for Ping Test" + std::string(282, ' '));
    EXPECT_EQ(net.Echoes().back().replySize, 328u);
}

TEST_F(EngineTest, ReplyRecordAndStatusAreKeptFromTheLastSend) {
    // The first host answers after 3 ms with TTL 57 and TOS 16. The second gives no echo reply but
    // a status, reported by a different address, 10.0.0.254.
    net.SetHost("10.0.0.2", {true, 3, 57, 16, 64});
    net.SetHost("10.0.0.3", {false, 0, 0, 0, -1, icmpapi::IP_DEST_HOST_UNREACHABLE, Addr("10.0.0.254")});
    TICMP icmp;
    icmp.SetSize(64);
    icmp.SetAddress("10.0.0.2");
    EXPECT_EQ(icmp.Ping(), 1);
    TIcmpEchoReply reply = icmp.Reply();
    EXPECT_EQ(reply.RoundTripTime, 3u);
    EXPECT_EQ(reply.DataSize, 64);
    EXPECT_EQ(reply.Options.Ttl, 57);
    EXPECT_EQ(reply.Options.Tos, 16);

    icmp.SetAddress("10.0.0.3");
    EXPECT_EQ(icmp.Ping(), 0);
    EXPECT_EQ(icmp.ErrorString(), "Destination host unreachable");
    reply = icmp.Reply();
    EXPECT_EQ(reply.Status, icmpapi::IP_DEST_HOST_UNREACHABLE);
    // The record names the machine that reported the failure, not the target.
    EXPECT_EQ(reply.Address, Addr("10.0.0.254"));
    // The echo before left 3 here, so 0 shows that the record is cleared between sends.
    EXPECT_EQ(reply.RoundTripTime, 0u) << "zeros where the library wrote nothing";

    icmp.SetAddress("10.0.0.4");  // not scripted: times out, record left zero
    EXPECT_EQ(icmp.Ping(), 0);
    EXPECT_EQ(icmp.ErrorString(), "Request timed out");
    // The time-out is known from the engine's error alone; the record itself says nothing of it.
    EXPECT_EQ(icmp.Reply().Status, 0u);
}

// The library's microseconds come up beside the record, which keeps whole
// milliseconds of the same figure; a library without the finer call gives
// the record's milliseconds.
TEST_F(EngineTest, RoundTripMicros_IsTheLibrarysAndTheRecordItsMilliseconds) {
    simnet::Host host;
    host.rttMicros = 2'718;
    net.SetHost("10.0.0.2", host);
    TICMP icmp;
    icmp.SetAddress("10.0.0.2");
    ASSERT_EQ(icmp.Ping(), 1);
    EXPECT_EQ(icmp.RoundTripMicros(), 2'718u);
    // Cut to whole milliseconds: 2718 / 1000 gives 2.
    EXPECT_EQ(icmp.Reply().RoundTripTime, 2u);
    icmp.SetAddress("10.0.0.9");  // times out
    ASSERT_EQ(icmp.Ping(), 0);
    // The figure has to be reset for each Ping, or a time-out would go on showing 2718.
    EXPECT_EQ(icmp.RoundTripMicros(), 0u) << "kept from the echo before";
}

// Uses no fixture, because the fixture's library is built with its default exports and this one
// must offer only the three basic functions. The record's 7 ms then become 7 * 1000 = 7000.
TEST(EngineWithoutMicros, RoundTripMicros_IsTheRecordsMilliseconds) {
    simnet::ScriptedIcmp net({"IcmpCreateFile", "IcmpCloseHandle", "IcmpSendEcho"});
    simnet::ScriptedResolver resolver;
    simnet::Host host;
    host.rttMs = 7;
    net.SetHost("10.0.0.2", host);
    TICMP icmp;
    icmp.SetAddress("10.0.0.2");
    ASSERT_EQ(icmp.Ping(), 1);
    EXPECT_EQ(icmp.RoundTripMicros(), 7000u);
}

// The reply event fires after the send, so the echo is already recorded when the exception leaves
// Ping.
TEST_F(EngineTest, HandlerErrorPassesOutOfPing) {
    struct Thrower : rtl::TObject {
        void Reply(rtl::TObject*, std::int32_t) { throw rtl::Exception("handler failed"); }
    } thrower;
    TICMP icmp;
    icmp.SetOnEchoReply(TICMPReply::Of<&Thrower::Reply>(&thrower));
    icmp.SetAddress("127.0.0.1");
    EXPECT_THROW(icmp.Ping(), rtl::Exception);
    EXPECT_EQ(net.Echoes().size(), 1u);
}

// StatusText is static, so no engine or scripted library is needed. A code without a text,
// negative ones included, becomes "ICMP error #" followed by its decimal value.
TEST(ErrorString, GivesTheTableTextOrTheNumberedForm) {
    for (const auto& [code, text] : test_support::kStatusTexts)
        EXPECT_EQ(TICMP::StatusText(code), text) << code;
    const std::pair<std::int32_t, const char*> others[] = {
        {0, "No error"},
        // Codes without a text, gaps of the table and negatives included.
        {11022, "ICMP error #11022"},
        {11000, "ICMP error #11000"},
        {-1, "ICMP error #-1"},
        {11049, "ICMP error #11049"},
        {10004, "ICMP error #10004"},
    };
    for (const auto& [code, text] : others) EXPECT_EQ(TICMP::StatusText(code), text) << code;
}

}  // namespace
