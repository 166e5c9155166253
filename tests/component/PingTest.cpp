/*
 * Drives TPing against a scripted ICMP library and a scripted resolver, with an Observer recording
 * each event it is attached to. Address text completes inside DnsLookup, while a name is looked up
 * on a thread whose completion is posted to the component's window and reaches the handler only
 * when the test dispatches messages. Tests therefore control three points: when the resolver
 * answers (Hold and Release), when the completion is queued, and when it is dispatched. Most of
 * the cases below place a cancel, a new lookup or the component's destruction between two of those
 * points.
 */
#include "component/Ping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/winsock/Winsock.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedIcmp.h"
#include "tests/support/ScriptedResolver.h"

namespace {

struct Observer : rtl::TObject {
    // A raw pointer, because Done may run inside the component's destructor: by then
    // unique_ptr::reset has already cleared the fixture's own pointer.
    TPing* ping = nullptr;
    std::vector<int> errors;
    std::vector<std::string> results;
    std::vector<rtl::TObject*> senders;
    std::vector<bool> windowAlive;
    std::string next;  // a lookup to start from inside the handler
    // Copied while the component still exists, so that a test can ask about this lookup after the
    // component is gone.
    HANDLE nextHandle = 0;
    bool raise = false;  // the handler raises after starting it

    // Everything about this completion is recorded before a new lookup starts, since DnsLookup
    // replaces the result that DnsResult gives. Entry i of errors, results and windowAlive belongs
    // to the same call; senders also takes the echo events and may be longer.
    void Done(rtl::TObject* sender, std::uint16_t error) {
        senders.push_back(sender);
        errors.push_back(error);
        results.push_back(ping->DnsResult());
        windowAlive.push_back(user::IsWindow(ping->WindowHandle()) != 0);
        if (!next.empty()) {
            // Emptied before the call: address text would complete inside DnsLookup and enter this
            // handler again, which must not start a further lookup.
            const std::string host = std::exchange(next, "");
            ping->DnsLookup(host);
            nextHandle = ping->DnsLookupHandle();
        }
        // Last, so that the new lookup is already pending when the exception leaves the handler.
        if (raise) throw std::runtime_error("handler failed");
    }
    void EchoRequest(rtl::TObject* sender) { senders.push_back(sender); }
    void EchoReply(rtl::TObject* sender, std::int32_t) { senders.push_back(sender); }
    void Display(rtl::TObject* sender, const std::string&) { senders.push_back(sender); }
};

// Waits until every lookup thread has finished, then dispatches what they
// posted: after this nothing more can reach a handler.
void DrainLookups() {
    // Waiting comes first, since a thread still running could post after the queue was emptied. A
    // failed assertion here returns only from this helper; the calling test goes on.
    ASSERT_TRUE(winsock::WaitForAsyncLookupsIdle(5000));
    user::DispatchPendingMessages();
}

class PingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ping = std::make_unique<TPing>(nullptr);
        observer.ping = ping.get();
        ping->SetOnDnsLookupDone(TDnsLookupDone::Of<&Observer::Done>(&observer));
    }
    // The component goes while a held lookup is still held, so its destructor meets a pending
    // lookup; only then may the blocked resolver calls finish.
    void TearDown() override {
        ping.reset();
        resolver.Release();
    }

    simnet::ScriptedIcmp net;
    simnet::ScriptedResolver resolver;
    Observer observer;
    // Declared last and so destroyed first: its event points at the observer, and its engine uses
    // the scripted library.
    std::unique_ptr<TPing> ping;
};

TEST_F(PingTest, PropertiesPassThroughToTheEngine) {
    EXPECT_EQ(ping->Size(), 56);
    EXPECT_EQ(ping->Timeout(), 4000);
    ping->SetSize(-5);
    ping->SetTimeout(-1);
    EXPECT_EQ(ping->Size(), -5);
    EXPECT_EQ(ping->Timeout(), -1);

    const auto display = TICMPDisplay::Of<&Observer::Display>(&observer);
    const auto request = TNotifyEvent::Of<&Observer::EchoRequest>(&observer);
    const auto reply = TICMPReply::Of<&Observer::EchoReply>(&observer);
    ping->SetOnDisplay(display);
    ping->SetOnEchoRequest(request);
    ping->SetOnEchoReply(reply);
    EXPECT_EQ(ping->OnDisplay(), display);
    EXPECT_EQ(ping->OnEchoRequest(), request);
    EXPECT_EQ(ping->OnEchoReply(), reply);

    // The setters took -5 and -1 unchecked, but Ping raises a range error for a negative size, so
    // a legal size has to return first. The time-out stays at -1.
    ping->SetSize(56);
    ping->SetAddress("10.0.0.1");
    EXPECT_EQ(ping->Address(), "10.0.0.1");
    // No host is scripted at this address, so the echo times out. That still fires both the
    // request and the reply event, which makes two senders, and no display event.
    ping->Ping();
    ASSERT_EQ(net.Echoes().size(), 1u);
    EXPECT_EQ(net.Echoes()[0].destination, simnet::Addr("10.0.0.1"));
    EXPECT_EQ(ping->ErrorString(), "Request timed out");
    // Both echo events come from the engine, never from the component.
    ASSERT_EQ(observer.senders.size(), 2u);
    for (auto* s : observer.senders) {
        EXPECT_NE(s, ping.get());
        EXPECT_NE(dynamic_cast<TICMP*>(s), nullptr);
    }
}

TEST_F(PingTest, ReplyIsAFreshCopyEachTime) {
    net.SetHost("10.0.0.1", {true, 9, 60});
    ping->SetAddress("10.0.0.1");
    ping->Ping();
    TIcmpEchoReply a = ping->Reply();
    const TIcmpEchoReply b = ping->Reply();
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // Changing the copy must not reach the engine's record: the next read gives 9 again, not 1234.
    a.RoundTripTime = 1234;
    EXPECT_EQ(ping->Reply().RoundTripTime, 9u);
}

TEST_F(PingTest, RoundTripMicrosIsTheEnginesAndTheRecordsMilliseconds) {
    simnet::Host host;
    // Whole milliseconds are cut, not rounded: 1999 / 1000 gives 1.
    host.rttMicros = 1'999;
    net.SetHost("10.0.0.1", host);
    ping->SetAddress("10.0.0.1");
    ASSERT_EQ(ping->Ping(), 1);
    EXPECT_EQ(ping->RoundTripMicros(), 1'999u);
    EXPECT_EQ(ping->Reply().RoundTripTime, 1u);
}

// In "10.1" the last part fills the remaining three bytes, which gives 10.0.0.1. The event has
// already fired when DnsLookup returns, no handle is left, and the resolver is not called for
// either form.
TEST_F(PingTest, AddressTextCompletesInsideTheCall) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1", "10.0.0.1"}, {"10.1", "10.0.0.1"},  // a short form the classic parser accepts
    };
    for (const auto& [text, dotted] : cases) {
        observer.errors.clear();
        ping->DnsLookup(text);
        ASSERT_EQ(observer.errors, std::vector<int>{0}) << text;
        EXPECT_EQ(observer.results.back(), dotted);
        EXPECT_EQ(observer.senders.back(), ping.get());
        EXPECT_EQ(ping->DnsLookupHandle(), 0);
    }
    EXPECT_EQ(resolver.Calls(), 0);
}

TEST_F(PingTest, NameResolvesLaterThroughTheWindow) {
    resolver.Set("router", {"10.1.2.3", "10.9.9.9"});
    ping->DnsLookup("router");
    // Nothing has been dispatched yet, so even if the thread has already finished, the lookup must
    // still look pending: a handle, an empty result and no event.
    EXPECT_NE(ping->DnsLookupHandle(), 0);
    EXPECT_EQ(ping->DnsResult(), "");
    EXPECT_TRUE(observer.errors.empty());
    ASSERT_TRUE(PumpUntil([&] { return !observer.errors.empty(); }));
    EXPECT_EQ(observer.errors, std::vector<int>{0});
    EXPECT_EQ(ping->DnsResult(), "10.1.2.3") << "the first address of the entry";
    EXPECT_EQ(ping->DnsLookupHandle(), 0);
}

// A failure arrives by the same route as a success, as an event carrying the error, and leaves the
// result empty. The name "nowhere" is not scripted, which the scripted resolver answers with host
// not found.
TEST_F(PingTest, FailedLookupsReportTheResolverError) {
    resolver.Fail("flaky", winsock::WSATRY_AGAIN);
    const std::pair<std::string, int> cases[] = {
        {"nowhere", winsock::WSAHOST_NOT_FOUND},
        {"flaky", winsock::WSATRY_AGAIN},
        {"", winsock::WSAHOST_NOT_FOUND},  // an empty name is a failed lookup, not a refusal
    };
    for (const auto& [name, error] : cases) {
        observer.errors.clear();
        ping->DnsLookup(name);
        ASSERT_TRUE(PumpUntil([&] { return !observer.errors.empty(); })) << name;
        EXPECT_EQ(observer.errors, std::vector<int>{error}) << name;
        EXPECT_EQ(ping->DnsResult(), "");
    }
}

TEST_F(PingTest, RefusedStartRaisesAndLeavesNothingPending) {
    resolver.Set("router", {"10.1.2.3"});
    // Leaves a result behind, so that the empty result checked at the end shows that a refused
    // start clears it too. This lookup also fires an event, hence the clearing of errors.
    ping->DnsLookup("192.168.1.1");
    ASSERT_EQ(ping->DnsResult(), "192.168.1.1");
    observer.errors.clear();
    user::DestroyWindow(ping->WindowHandle());  // the lookup has nowhere to report
    try {
        ping->DnsLookup("router");
        ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "router: can't start DNS lookup, error #10022");
    }
    EXPECT_EQ(ping->DnsLookupHandle(), 0);
    EXPECT_EQ(ping->DnsResult(), "") << "the earlier result is gone";
    EXPECT_TRUE(observer.errors.empty());
    EXPECT_EQ(resolver.Calls(), 0);
}

TEST_F(PingTest, BroadcastTextGoesToTheResolver) {
    ping->DnsLookup("255.255.255.255");
    EXPECT_NE(ping->DnsLookupHandle(), 0);
    EXPECT_TRUE(resolver.WaitForCalls(1));
}

TEST_F(PingTest, SecondLookupSilentlyReplacesThePendingOne) {
    resolver.Set("a", {"10.0.0.1"});
    resolver.Set("b", {"10.0.0.2"});
    resolver.Hold();
    ping->DnsLookup("a");
    const HANDLE first = ping->DnsLookupHandle();
    // Makes sure that the first lookup is already inside the resolver, where Hold keeps it, before
    // the second replaces it. Its thread then really finishes later and has a completion that must
    // be ignored.
    ASSERT_TRUE(resolver.WaitForCalls(1));
    ping->DnsLookup("b");
    EXPECT_NE(ping->DnsLookupHandle(), first);
    EXPECT_TRUE(observer.errors.empty()) << "no event for the forgotten lookup";
    resolver.Release();
    ASSERT_TRUE(PumpUntil([&] { return !observer.errors.empty(); }));
    DrainLookups();  // a stray completion of the first would show now
    EXPECT_EQ(observer.errors, std::vector<int>{0});
    EXPECT_EQ(observer.results, std::vector<std::string>{"10.0.0.2"});
}

TEST_F(PingTest, AddressTextAfterAPendingNameLeavesNothingPending) {
    resolver.Hold();
    ping->DnsLookup("slow");
    ping->DnsLookup("10.0.0.7");
    EXPECT_EQ(observer.errors, std::vector<int>{0});
    EXPECT_EQ(ping->DnsLookupHandle(), 0);
    // With nothing pending a cancel does nothing, so the count stays at the one event from the
    // address text; the replaced name lookup never reported.
    ping->CancelDnsLookup();
    EXPECT_EQ(observer.errors.size(), 1u);
}

TEST_F(PingTest, ForeignCompletionIsIgnored) {
    resolver.Hold();
    ping->DnsLookup("slow");
    const HANDLE pending = ping->DnsLookupHandle();
    // A handle other than the pending one. The message must neither fire the event nor end the
    // real lookup, whose handle is checked afterwards.
    user::PostMessage(ping->WindowHandle(), WM_DNS_LOOKUP_DONE, static_cast<user::WPARAM>(pending + 1000), 0);
    user::DispatchPendingMessages();
    EXPECT_TRUE(observer.errors.empty());
    EXPECT_EQ(ping->DnsLookupHandle(), pending);
}

// Comparing the message's handle with the stored one is not enough here, as both are 0; an idle
// component has to be recognised as such.
TEST_F(PingTest, CompletionWhileIdleIsIgnored) {
    // WParam 0, the handle an idle component holds.
    user::PostMessage(ping->WindowHandle(), WM_DNS_LOOKUP_DONE, 0, 0);
    user::DispatchPendingMessages();
    EXPECT_TRUE(observer.errors.empty());
}

TEST_F(PingTest, CancelWhilePendingReportsOnceAndNothingArrivesLater) {
    resolver.Set("slow", {"10.0.0.1"});
    resolver.Hold();
    ping->DnsLookup("slow");
    ASSERT_TRUE(resolver.WaitForCalls(1));
    // The event fires inside this call, with WSAEINTR, and the handle is cleared. That is why the
    // second cancel is silent and the late answer, once released, finds nothing to complete.
    ping->CancelDnsLookup();
    EXPECT_EQ(observer.errors, std::vector<int>{winsock::WSAEINTR});
    EXPECT_EQ(ping->DnsResult(), "");
    EXPECT_EQ(ping->DnsLookupHandle(), 0);
    ping->CancelDnsLookup();
    resolver.Release();
    DrainLookups();
    EXPECT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(ping->DnsResult(), "");
}

TEST_F(PingTest, RefusedCancelRaisesAndTheQueuedCompletionStillEndsTheLookup) {
    resolver.Set("quick", {"10.0.0.5"});
    ping->DnsLookup("quick");
    // Wait until the completion is queued, without dispatching it.
    ASSERT_TRUE(user::WaitForMessage(5000));
    try {
        // The lookup itself is over and only its message is outstanding, so the cancel is refused.
        // The component must keep the handle when it raises, or the queued message would look
        // foreign and the lookup would never report.
        ping->CancelDnsLookup();
        ADD_FAILURE() << "cancel of a finished lookup was accepted";
    } catch (const rtl::Exception& e) {
        // rfind with position 0 tests for a prefix; the error number after it is left open.
        EXPECT_EQ(e.Message().rfind("WSACancelAsyncRequest failed, error #", 0), 0u) << e.Message();
    }
    EXPECT_NE(ping->DnsLookupHandle(), 0);
    EXPECT_TRUE(observer.errors.empty());
    ASSERT_TRUE(PumpUntil([&] { return !observer.errors.empty(); }));
    EXPECT_EQ(observer.errors, std::vector<int>{0});
    EXPECT_EQ(ping->DnsResult(), "10.0.0.5");
}

// The component must be done with the first handle before it fires the event. Clearing it
// afterwards would wipe the handle of the lookup the handler has just started, and the second
// completion would be ignored.
TEST_F(PingTest, HandlerMayStartTheNextLookup) {
    resolver.Set("first", {"10.0.0.1"});
    resolver.Set("second", {"10.0.0.2"});
    observer.next = "second";
    ping->DnsLookup("first");
    ASSERT_TRUE(PumpUntil([&] { return observer.errors.size() == 2; }));
    EXPECT_EQ(observer.results, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(PingTest, DestroyWhilePendingReportsOnceBeforeTheWindowGoes) {
    resolver.Hold();
    ping->DnsLookup("slow");
    const user::HWND window = ping->WindowHandle();
    ping.reset();
    EXPECT_EQ(observer.errors, std::vector<int>{winsock::WSAEINTR});
    // The destructor reports the cancelled lookup while the window still exists, so a handler may
    // still use the component's window handle.
    EXPECT_EQ(observer.windowAlive, std::vector<bool>{true});
    EXPECT_FALSE(user::IsWindow(window));
    resolver.Release();
    DrainLookups();  // nothing may reach the observer after the component is gone
    EXPECT_EQ(observer.errors.size(), 1u);
}

// Destruction cancels "slow" and fires the event, whose handler starts "slow too". That one must
// be cancelled without a second event, so exactly one error is recorded, and an exception from the
// handler must not skip this step.
TEST_F(PingTest, LookupStartedByTheHandlerDuringDestroyIsCancelledToo) {
    resolver.Hold();
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "the handler raises" : "the handler returns");
        Observer o;
        ping = std::make_unique<TPing>(nullptr);
        o.ping = ping.get();
        o.next = "slow too";
        o.raise = raise;
        ping->SetOnDnsLookupDone(TDnsLookupDone::Of<&Observer::Done>(&o));
        ping->DnsLookup("slow");
        ping.reset();  // neither the new lookup nor the error may escape
        EXPECT_EQ(o.errors, std::vector<int>{winsock::WSAEINTR});
        ASSERT_NE(o.nextHandle, 0);
        // A non-zero return means that the cancel was refused: the handle no longer names a
        // pending lookup.
        EXPECT_NE(winsock::WSACancelAsyncRequest(o.nextHandle), 0)
            << "the lookup the handler started is no longer pending";
    }
}

// Unlike a pending lookup, a finished one gives no WSAEINTR event: the cancel is refused, and the
// completion still queued must not reach the observer either.
TEST_F(PingTest, DestroyWithAFinishedButUndispatchedLookupIsQuiet) {
    resolver.Set("quick", {"10.0.0.5"});
    ping->DnsLookup("quick");
    ASSERT_TRUE(user::WaitForMessage(5000));
    ping.reset();  // the refused cancel must not escape the destructor
    DrainLookups();
    EXPECT_TRUE(observer.errors.empty());
}

TEST_F(PingTest, DestroyWhileIdleFiresNothing) {
    ping.reset();
    EXPECT_TRUE(observer.errors.empty());
}

TEST_F(PingTest, EngineFailurePassesOutOfCreate) {
    ping.reset();
    // The handle value the engine refuses. Its exception must leave TPing's constructor unchanged
    // in type.
    net.createResult = -1;
    EXPECT_THROW(TPing(nullptr), TICMPException);
}

TEST_F(PingTest, ComponentIsFreedWithItsOwner) {
    ping.reset();
    // Read after the fixture's component is gone, so that the one further close counted below
    // belongs to the owned component.
    const std::size_t closedBefore = net.Closed().size();
    struct Owner : rtl::TComponent {
        Owner() : rtl::TComponent(nullptr) {}
    };
    auto owner = std::make_unique<Owner>();
    auto* owned = new TPing(owner.get());
    resolver.Hold();
    observer.ping = owned;
    owned->SetOnDnsLookupDone(TDnsLookupDone::Of<&Observer::Done>(&observer));
    owned->DnsLookup("slow");
    // Deleting the owner deletes the component, which cancels its lookup as in a direct
    // destruction; `owned` dangles from here on.
    owner.reset();
    EXPECT_EQ(observer.errors, std::vector<int>{winsock::WSAEINTR});
    EXPECT_EQ(net.Closed().size(), closedBefore + 1);
}

}  // namespace
