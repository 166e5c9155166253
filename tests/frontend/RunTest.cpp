// Runs driven through the window's controls over a simulated network: what
// Start reads, how ranges are walked, what every echo shows, Stop and Enter.
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "component/Ping.h"
#include "platform/winsock/Winsock.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/support/StatusTexts.h"

namespace {

using simnet::Host;
using Table = std::vector<std::vector<std::string>>;
using Texts = std::vector<std::string>;

class RunTest : public KorvidTest {
protected:
    void SetUp() override {
        KorvidTest::SetUp();
        net.SetHost("192.168.1.2", Host{true, 2, 128, 0, -1});
    }
};

TEST_F(RunTest, RangeWhereOnlyTheMiddleAnswers) {
    Range("192.168.1.1", "192.168.1.3");
    Start();
    EXPECT_EQ(Rows(), (Table{
                          {"192.168.1.1", "*", "*", "*", "ERROR: Request timed out", "*"},
                          {"192.168.1.2", "2", "128", "Type (0)", "Received", "64"},
                          {"192.168.1.3", "*", "*", "*", "ERROR: Request timed out", "*"},
                      }));
    EXPECT_EQ(Lines(),
              Concat({Failed("192.168.1.1", 64, "Request timed out"), Answered("192.168.1.2", 64, 64, 2),
                      Failed("192.168.1.3", 64, "Request timed out")}));
    EXPECT_TRUE(Idle());
    EXPECT_EQ(net.Echoes()[0].data.size(), 64u);
    EXPECT_EQ(net.Echoes()[0].timeout, 4000u);
}

TEST_F(RunTest, CountGivesPassesOverTheRange) {
    Range("10.0.0.1", "10.0.0.3", "3");
    Start();
    const Texts pass = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    Texts nine;
    for (int i = 0; i < 3; ++i) nine.insert(nine.end(), pass.begin(), pass.end());
    EXPECT_EQ(net.Destinations(), nine);
    EXPECT_EQ(form->TargetHost(), "10.0.0.3");
    EXPECT_EQ(form->ListView1->Items().Count(), 9);
    EXPECT_TRUE(Idle());

    form->edtTimes->SetText("0");  // a count of 0 is one pass
    form->chkEnd->SetChecked(true);
    form->edtTo->SetText("10.0.0.3");
    form->edtFrom->SetText("10.0.0.1");  // clears the range box: set it again
    form->chkEnd->SetChecked(true);
    form->edtTo->SetText("10.0.0.3");
    Start();
    EXPECT_EQ(net.Echoes().size(), 12u);
    EXPECT_EQ(form->ListView1->Items().Count(), 3) << "each Start clears the list";
}

TEST_F(RunTest, NegativeCountRunsUntilStop) {
    Range("10.0.0.1", "10.0.0.2", "-1");
    net.onSend = [this](const simnet::Echo&) {
        if (net.EchoCount() == 7) QueueStop();
    };
    Start();
    EXPECT_EQ(net.EchoCount(), 7) << "Stop is seen right after the echo it came during";
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(form->StopRequested());
}

// The pump between two echoes skips Qt's full loop pass when the last one
// was less than a millisecond ago; loopback-fast echoes make most pumps of a
// run such skipped ones. Whatever is posted during an echo, a click on Stop
// (a Qt event) or a lookup's completion (our own queue), is still handled by
// the pump right after that echo, at any echo of a run.
struct LateLookup : rtl::TObject {
    TKorvidForm* form = nullptr;
    simnet::ScriptedIcmp* net = nullptr;
    long long handledAt = -1;
    void Done(rtl::TObject*, std::uint16_t) {
        handledAt = net->EchoCount();
        form->btnStop->Click();
    }
};

TEST_F(RunTest, StopOrLookupPostedDuringAnEchoIsHandledRightAfterIt) {
    resolver.Set("late.example", {"10.9.9.9"});
    for (const bool lookup : {false, true}) {
        for (const long long at : {1LL, 2LL, 3LL, 10LL, 250LL, 3000LL}) {
            SCOPED_TRACE(std::string(lookup ? "lookup" : "Stop") + " at echo " + std::to_string(at));
            TPing other(nullptr);
            LateLookup done;
            done.form = form;
            done.net = &net;
            other.SetOnDnsLookupDone(TDnsLookupDone::Of<&LateLookup::Done>(&done));
            if (lookup) {
                resolver.Hold();
                const int calls = resolver.Calls();
                other.DnsLookup("late.example");
                ASSERT_TRUE(resolver.WaitForCalls(calls + 1));
            }
            Range("10.0.0.1", "10.0.0.2", "-1");
            const long long before = net.EchoCount();
            net.onSend = [&, before, lookup, at](const simnet::Echo&) {
                if (net.EchoCount() != before + at) return;
                if (!lookup) {
                    QueueStop();
                    return;
                }
                // The completion is in our queue before this echo returns.
                resolver.Release();
                ASSERT_TRUE(winsock::WaitForAsyncLookupsIdle(5000));
            };
            Start();
            net.onSend = nullptr;
            EXPECT_EQ(net.EchoCount(), before + at);
            if (lookup) {
                EXPECT_EQ(done.handledAt, before + at);
            }
            EXPECT_TRUE(Idle());
        }
    }
}

TEST_F(RunTest, SingleHostCountsEchoesAndZeroRunsUntilStop) {
    Fill("192.168.1.2", "3");
    Start();
    EXPECT_EQ(net.Destinations(), (Texts{"192.168.1.2", "192.168.1.2", "192.168.1.2"}));
    EXPECT_EQ(Lines(), Concat({Answered("192.168.1.2", 64, 64, 2), Answered("192.168.1.2", 64, 64, 2),
                               Answered("192.168.1.2", 64, 64, 2)}));
    EXPECT_TRUE(Idle());

    for (const char* times : {"0", "-4"}) {
        form->edtTimes->SetText(times);
        const long long before = net.EchoCount();
        net.onSend = [&, before](const simnet::Echo&) {
            if (net.EchoCount() == before + 5) QueueStop();
        };
        Start();
        EXPECT_EQ(net.EchoCount(), before + 5) << times;
    }
}

TEST_F(RunTest, NameAndNonCanonicalTextShowTheBracketForm) {
    resolver.Set("gw.example", {"10.1.2.3"});
    net.SetHost("10.1.2.3", Host{true, 5, 60, 0, -1});
    net.SetHost("192.168.1.1", Host{true, 1, 60, 0, -1});
    const struct {
        const char* typed;
        const char* address;
        int rtt;
    } cases[] = {{"gw.example", "10.1.2.3", 5}, {"192.168.001.001", "192.168.1.1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Fill(c.typed, "2");
        Start();
        const std::string shown = std::string(c.address) + " [" + c.typed + "]";
        const std::vector<std::string> row{shown, std::to_string(c.rtt), "60", "Type (0)", "Received", "64"};
        EXPECT_EQ(Rows(), (Table{row, row}));
        EXPECT_EQ(Lines(),
                  Concat({Answered(c.typed, 64, 64, c.rtt, shown), Answered(c.typed, 64, 64, c.rtt, shown)}));
        EXPECT_EQ(form->TargetHost(), c.typed);
    }
}

TEST_F(RunTest, UnknownNameLogsOneLineAndSendsNothing) {
    Fill("nowhere.example", "3");
    Start();
    EXPECT_EQ(Lines(), Texts{"Unknown Host 'nowhere.example'"});
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(net.EchoCount(), 0);
    EXPECT_TRUE(Idle());
}

TEST_F(RunTest, StopOrExitWhileTheLookupIsPendingCancelsIt) {
    resolver.Set("slow.example", {"10.1.2.3"});
    // Exit last: it ends the program as well as the run.
    for (vcl::TSpeedButton* button : {form->btnStop, form->SpeedButton1}) {
        SCOPED_TRACE(button->Caption());
        resolver.Hold();
        Fill("slow.example", "1");
        QTimer::singleShot(30, [button] { button->Click(); });
        Start();
        EXPECT_EQ(Lines(), Texts{"Unknown Host 'slow.example'"});
        EXPECT_EQ(net.EchoCount(), 0);
        EXPECT_TRUE(Idle());
        resolver.Release();
        EXPECT_TRUE(winsock::WaitForAsyncLookupsIdle(5000));
        QCoreApplication::processEvents();
        app()->ProcessMessages();
        EXPECT_EQ(net.EchoCount(), 0) << "the abandoned lookup sends nothing later";
    }
}

TEST_F(RunTest, AnAnswerThatOutlivedItsRunIsIgnored) {
    // What a completion queued before a refused cancel meets after Exit.
    Fill("192.168.1.2", "1");
    Start();
    const Texts lines = Lines();
    form->Ping1DnsLookupDone(form->Ping1, 0);
    form->Ping1DnsLookupDone(form->Ping1, 11001);
    EXPECT_EQ(net.EchoCount(), 1);
    EXPECT_EQ(Lines(), lines);
}

// Text pasted into the host field as a user copies it from elsewhere, line
// break, NUL and all: what the field shows is what is pinged, and each echo
// writes its four lines.
TEST_F(RunTest, PastedHostWithALineBreakOrNulPingsWhatTheFieldShows) {
    using namespace std::string_literals;
    resolver.Set("labhost.test", {"10.77.0.3"});
    net.SetHost("10.77.0.2", Host{true, 2, 64, 0, -1});
    Fill("", "2");
    QWidget* field = form->edtFrom->Widget();
    const auto paste = [field](const std::string& text) {
        QGuiApplication::clipboard()->setText(
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    };

    paste("10.77.0.2\nlabhost.test");
    EXPECT_EQ(form->edtFrom->Text(), "10.77.0.2");
    Start();
    EXPECT_EQ(net.Destinations(), (Texts{"10.77.0.2", "10.77.0.2"}));
    EXPECT_EQ(Lines(), Concat({Answered("10.77.0.2", 64, 64, 2), Answered("10.77.0.2", 64, 64, 2)}))
        << "four lines per echo, no stale \"Sending\" line";
    EXPECT_EQ(Rows()[0][0], "10.77.0.2");

    // The NUL is left out, so the field, the lookup and the log agree; no
    // echo goes to the part before it behind the user's back.
    paste("10.77.0.2\0labhost.test"s);
    EXPECT_EQ(form->edtFrom->Text(), "10.77.0.2labhost.test");
    Start();
    EXPECT_EQ(Lines(), Texts{"Unknown Host '10.77.0.2labhost.test'"});
    EXPECT_EQ(net.EchoCount(), 2);
    EXPECT_TRUE(Idle());
}

// A right-to-left override would make the unknown name "\u202e1.0.0.721"
// show as "127.0.0.1" in the log: the field leaves it out, so the log shows
// the characters in the order they are.
TEST_F(RunTest, PastedBidiOverrideCannotMakeAnUnknownHostReadAsAnAddress) {
    Fill("", "1");
    QGuiApplication::clipboard()->setText(QStringLiteral("\u202e1.0.0.721.\u2066x\u2069"));
    QTest::keyClick(form->edtFrom->Widget(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form->edtFrom->Text(), "1.0.0.721.x");
    Start();
    EXPECT_EQ(Lines(), Texts{"Unknown Host '1.0.0.721.x'"});
    EXPECT_EQ(net.EchoCount(), 0);
}

TEST_F(RunTest, ReplyShowsItsOwnDataSize) {
    net.SetHost("10.0.0.9", Host{true, 3, 64, 0, 4});
    Fill("10.0.0.9", "1", "8");
    Start();
    EXPECT_EQ(Lines(), (Texts{"Sending 8 bytes to 10.0.0.9, Received 4 bytes ", "Statistics for 10.0.0.9",
                              "8 Bytes Transmitted, 4 Bytes Received in 3 msecs , 0 % Packet Loss", ""}));
    EXPECT_EQ(Rows()[0].back(), "4");

    form->edtSize->SetText("0");
    Start();
    EXPECT_EQ(Lines()[0].rfind("Sending 0 bytes to 10.0.0.9", 0), 0u);
    EXPECT_EQ(Lines()[2].rfind("0 Bytes Transmitted,", 0), 0u);
}

TEST_F(RunTest, SizeIsClampedAndBadNumbersStopStart) {
    Fill("192.168.1.2", "1", "40000");
    Start();
    EXPECT_EQ(form->edtSize->Text(), "32768");
    EXPECT_EQ(form->Ping1->Size(), 32768);
    EXPECT_EQ(net.Echoes().back().data.size(), 32768u);

    for (const char* size : {"32768", "0"}) {
        form->edtSize->SetText(size);
        Start();
        EXPECT_EQ(form->edtSize->Text(), size);
        EXPECT_EQ(net.Echoes().back().data.size(), std::stoul(size));
    }

    // A bad timeout: the message, what was read before it stays in effect,
    // the list is cleared, the log and the buttons are not touched.
    vcl_testing::ModalDialogs dialogs;
    const auto linesBefore = Lines();
    form->btnStop->SetEnabled(true);
    Fill("192.168.1.2", "7", "100", "abc");
    Start();
    EXPECT_EQ(dialogs.Texts(), Texts{"Size / Timeout must be  a Number!"});
    EXPECT_EQ(form->RepeatLeft(), 7);
    EXPECT_EQ(form->Ping1->Size(), 100);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Lines(), linesBefore);
    EXPECT_TRUE(form->btnStart->Enabled() && form->btnStop->Enabled());

    for (const char* field : {"times", "size", "timeout-empty"}) {
        Fill("192.168.1.2", field == std::string("times") ? "x" : "1",
             field == std::string("size") ? "6 4" : "64",
             field == std::string("timeout-empty") ? "" : "4000");
        Start();
    }
    EXPECT_EQ(dialogs.Texts().size(), 4u);
    EXPECT_EQ(net.EchoCount(), 3) << "no echo after a bad number";
}

TEST_F(RunTest, NegativeSizeEndsTheRunWithTheRangeError) {
    vcl_testing::ModalDialogs dialogs;
    Fill("192.168.1.2", "1", "-5");
    Start();
    EXPECT_EQ(form->Ping1->Size(), -5);
    EXPECT_EQ(dialogs.Texts(), Texts{"Range check error"});
    EXPECT_EQ(dialogs.Seen()[0].kind, vcl_testing::Dialog::Kind::Error);
    EXPECT_TRUE(Halted());
    EXPECT_EQ(net.EchoCount(), 0);
    form->btnStop->Click();
    EXPECT_TRUE(Idle());
}

// The first echo of a single-host run is sent by the lookup's completion.
// For a name that completion comes from the message loop, whose own error
// handling must not swallow the echo's error and let the run go on.
TEST_F(RunTest, ErrorInTheFirstEchoHaltsTheRunForNamesAsForAddresses) {
    resolver.Set("labhost.test", {"10.77.0.2"});
    net.SetHost("10.77.0.2", Host{true, 2, 64, 0, -1});
    const struct {
        const char* host;
        const char* times;
    } cases[] = {{"10.77.0.2", "1"}, {"10.77.0.2", "2"}, {"labhost.test", "1"}, {"labhost.test", "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " x" + c.times);
        vcl_testing::ModalDialogs dialogs;
        Fill(c.host, c.times, "-5");
        Start();
        EXPECT_EQ(dialogs.Texts(), Texts{"Range check error"}) << "one box, and the run ends there";
        ASSERT_EQ(dialogs.Seen().size(), 1u);
        EXPECT_EQ(dialogs.Seen()[0].kind, vcl_testing::Dialog::Kind::Error);
        EXPECT_TRUE(Halted()) << "btnStart disabled, btnStop enabled until Stop";
        EXPECT_FALSE(form->Running());
        EXPECT_EQ(net.EchoCount(), 0);
        app()->ProcessMessages();
        EXPECT_EQ(dialogs.Texts().size(), 1u) << "nothing further runs from the loop";
        EXPECT_TRUE(Halted());
        form->btnStop->Click();
        EXPECT_TRUE(Idle());
    }
}

TEST_F(RunTest, BadRangeEndShowsTheRangeMessage) {
    vcl_testing::ModalDialogs dialogs;
    form->DisplayMemo->Lines().Add("old line");
    Range("10.0.0.1", "10.0.0");
    Start();
    EXPECT_EQ(dialogs.Texts(), Texts{"IP Address Range Must be in Dotted Decimal Always!"});
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(Idle());
    EXPECT_EQ(net.EchoCount(), 0);
}

TEST_F(RunTest, FieldsAbove255AreCarriedIntoTheNextByte) {
    Range("10.0.0.300", "10.0.0.300");
    EXPECT_EQ(form->edtTo->Text(), "10.0.0.300");
    Start();
    EXPECT_EQ(net.Destinations(), Texts{"10.0.1.44"});
    EXPECT_EQ(Rows()[0][0], "10.0.1.44");
}

TEST_F(RunTest, RangeWalksUpwardThroughTheSignedWrap) {
    resolver.Set("255.255.255.255", {"255.255.255.255"});  // as the system resolver answers
    Range("255.255.255.254", "0.0.0.1");
    Start();
    // 255.255.255.255 cannot be targeted: the engine says so instead of sending.
    EXPECT_EQ(net.Destinations(), (Texts{"255.255.255.254", "0.0.0.0", "0.0.0.1"}));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[4], "Invalid host address");
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_TRUE(Idle());
}

TEST_F(RunTest, CountingPastTheTopEndsInIntegerOverflow) {
    const struct {
        const char* from;
        const char* to;
        Texts pinged;
    } cases[] = {
        {"127.255.255.254", "128.0.0.1", {"127.255.255.254", "127.255.255.255"}},
        {"127.255.255.250", "127.255.255.255", {"127.255.255.250"}},  // end + 1 is formed each time
        {"127.255.255.255", "127.255.255.255", {"127.255.255.255"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        vcl_testing::ModalDialogs dialogs;
        const long long before = net.EchoCount();
        Range(c.from, c.to);
        Start();
        EXPECT_EQ(dialogs.Texts(), Texts{"Integer overflow"});
        EXPECT_EQ(net.EchoCount() - before, static_cast<long long>(c.pinged.size()));
        EXPECT_EQ(Rows().size(), c.pinged.size()) << "rows already written stay";
        EXPECT_TRUE(Halted());
        form->btnStop->Click();
        EXPECT_TRUE(Idle());
    }
}

TEST_F(RunTest, RangeBoxFollowsTheStartField) {
    // A name: the box clears itself at once, with no message.
    vcl_testing::ModalDialogs dialogs;
    form->edtFrom->SetText("router.lan");
    form->chkEnd->SetChecked(true);
    EXPECT_FALSE(form->chkEnd->Checked());
    EXPECT_EQ(form->edtTo->Text(), "");
    EXPECT_FALSE(form->edtTo->Enabled());

    // A dotted quad is copied as typed, leading blank included.
    form->edtFrom->SetText(" 10.0.0.1");
    form->chkEnd->SetChecked(true);
    EXPECT_EQ(form->edtTo->Text(), " 10.0.0.1");
    EXPECT_TRUE(form->edtTo->Enabled());

    // Any edit of the start field leaves range mode.
    form->edtFrom->SetText(" 10.0.0.2");
    EXPECT_FALSE(form->chkEnd->Checked());
    EXPECT_EQ(form->edtTo->Text(), "");
    EXPECT_FALSE(form->edtTo->Enabled());

    // Unticking empties and disables the end field.
    form->chkEnd->SetChecked(true);
    form->chkEnd->SetChecked(false);
    EXPECT_EQ(form->edtTo->Text(), "");
    EXPECT_FALSE(form->edtTo->Enabled());
    EXPECT_TRUE(dialogs.Seen().empty());

    // An overflowing start address: the error box, the box stays ticked.
    form->edtFrom->SetText("127.255.255.256");
    form->chkEnd->SetChecked(true);
    EXPECT_EQ(dialogs.Texts(), Texts{"Integer overflow"});
    EXPECT_TRUE(form->chkEnd->Checked());
    EXPECT_EQ(form->edtTo->Text(), "");
    EXPECT_FALSE(form->edtTo->Enabled());
    Start();
    EXPECT_EQ(dialogs.Texts(), (Texts{"Integer overflow", "Integer overflow"}));
    EXPECT_TRUE(Halted());
}

TEST_F(RunTest, EnterInEitherAddressFieldStartsARun) {
    ShowAndActivate(form);
    Fill("192.168.1.2", "1");
    QTest::keyClick(form->edtFrom->Widget(), Qt::Key_Return);
    EXPECT_EQ(net.EchoCount(), 1);
    Range("192.168.1.1", "192.168.1.3");
    QTest::keyClick(form->edtTo->Widget(), Qt::Key_Return);
    EXPECT_EQ(net.EchoCount(), 4);
    // The number fields have no key handler.
    for (auto* edit : {form->edtTimes, form->edtSize, form->edtTimeout})
        QTest::keyClick(edit->Widget(), Qt::Key_Return);
    EXPECT_EQ(net.EchoCount(), 4);
}

TEST_F(RunTest, StartOrEnterDuringARunDoesNothing) {
    ShowAndActivate(form);
    Range("10.0.0.1", "10.0.0.4");
    net.onSend = [this](const simnet::Echo&) {
        if (net.EchoCount() == 1) {
            QueueKey(form->edtFrom, Qt::Key_Return);
            QueueKey(form->edtTo, Qt::Key_Return);
        }
        if (net.EchoCount() == 2) {
            // Enter right behind Stop arrives while stopping: the run has not
            // yet seen the flag, so no new run may start.
            QueueStop();
            QueueKey(form->edtFrom, Qt::Key_Return);
        }
    };
    form->btnStart->Click();
    EXPECT_EQ(net.EchoCount(), 2);
    EXPECT_EQ(form->ListView1->Items().Count(), 2);
    EXPECT_TRUE(Idle());
}

TEST_F(RunTest, EnterWhileHaltedStartsANewRun) {
    vcl_testing::ModalDialogs dialogs;
    ShowAndActivate(form);
    Range("127.255.255.255", "127.255.255.255");
    Start();
    ASSERT_TRUE(Halted());
    Fill("192.168.1.2", "1");
    QTest::keyClick(form->edtFrom->Widget(), Qt::Key_Return);
    EXPECT_EQ(net.Destinations().back(), "192.168.1.2");
    EXPECT_TRUE(Idle());
}

TEST_F(RunTest, StopWhileIdleOnlySetsTheButtons) {
    form->btnStop->Click();
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(form->StopRequested());
    Fill("192.168.1.2", "2");
    Start();
    EXPECT_EQ(net.EchoCount(), 2) << "the next run clears the flag";
}

TEST_F(RunTest, ExitDuringARunEndsItAndTheProgram) {
    Range("10.0.0.1", "10.0.0.3", "-1");
    net.onSend = [this](const simnet::Echo&) {
        if (net.EchoCount() == 4)
            QMetaObject::invokeMethod(form->SpeedButton1->Widget(), "click", Qt::QueuedConnection);
    };
    QTimer::singleShot(0, [this] { form->btnStart->Click(); });
    app()->Run();
    EXPECT_EQ(net.EchoCount(), 4);
    EXPECT_TRUE(app()->Terminated());
}

// The row and the four lines of one echo, written out in full for every
// outcome: numbers are written into reused buffers, so a digit left over from
// a longer number, a lost blank or a stale status would show here.
TEST_F(RunTest, EveryOutcomeWritesExactlyTheseTexts) {
    std::vector<test_support::StatusText> statuses(std::begin(test_support::kStatusTexts),
                                                   std::end(test_support::kStatusTexts));
    statuses.push_back({11999, "ICMP error #11999"});
    // A long reply first, so every later text is written over a longer one.
    net.SetHost("10.0.0.9", Host{true, 4000000000u, 255, 255, 1234, 0});
    Range("10.0.0.9", "10.0.0.9");
    form->edtSize->SetText("1500");
    Start();
    EXPECT_EQ(Rows(), (Table{{"10.0.0.9", "4000000000", "255", "Type (255)", "Received", "1234"}}));
    EXPECT_EQ(
        Lines(),
        (Texts{"Sending 1500 bytes to 10.0.0.9, Received 1234 bytes ", "Statistics for 10.0.0.9",
               "1500 Bytes Transmitted, 1234 Bytes Received in 4000000000 msecs , 0 % Packet Loss", ""}));
    for (const auto& s : statuses) {
        SCOPED_TRACE(s.text);
        net.SetHost("10.0.0.7", Host{false, 0, 0, 0, -1, static_cast<DWORD>(s.code)});
        Range("10.0.0.7", "10.0.0.7");
        Start();
        const std::string error = std::string("ERROR: ") + s.text;
        EXPECT_EQ(Rows(), (Table{{"10.0.0.7", "*", "*", "*", error, "*"}}));
        EXPECT_EQ(Lines(), (Texts{"Sending 64 bytes to 10.0.0.7, " + error, "Statistics for 10.0.0.7",
                                  "64 Bytes Transmitted, 0 bytes received , 100 % Packet Loss", ""}));
    }
    // Size 0, a short reply after the long one, in the bracket form.
    net.SetHost("192.168.1.1", Host{true, 7, 9, 3, -1, 0});
    Fill("192.168.001.001", "1", "0");
    Start();
    EXPECT_EQ(Rows(), (Table{{"192.168.1.1 [192.168.001.001]", "7", "9", "Type (3)", "Received", "0"}}));
    EXPECT_EQ(Lines(), (Texts{"Sending 0 bytes to 192.168.1.1 [192.168.001.001], Received 0 bytes ",
                              "Statistics for 192.168.001.001",
                              "0 Bytes Transmitted, 0 Bytes Received in 7 msecs , 0 % Packet Loss", ""}));
    // The bracket form of a failure, after the reply.
    Fill("192.168.001.003", "1", "64");
    Start();
    EXPECT_EQ(Rows(),
              (Table{{"192.168.1.3 [192.168.001.003]", "*", "*", "*", "ERROR: Request timed out", "*"}}));
    EXPECT_EQ(Lines(), (Texts{"Sending 64 bytes to 192.168.1.3 [192.168.001.003], ERROR: Request timed out",
                              "Statistics for 192.168.001.003",
                              "64 Bytes Transmitted, 0 bytes received , 100 % Packet Loss", ""}));
}

TEST_F(RunTest, UnknownStatusShowsTheNumberedForm) {
    net.SetHost("10.0.0.8", Host{false, 0, 0, 0, -1, 11022});
    Fill("10.0.0.8", "1");
    Start();
    EXPECT_EQ(Rows(), (Table{{"10.0.0.8", "*", "*", "*", "ERROR: ICMP error #11022", "*"}}));
}

}  // namespace
