// The window against hostile hosts on the wire, over the real ICMP library
// inside a network namespace of the test's own, with a datagram and with a
// raw ICMP socket: a swept host's blind forgeries for the next address and
// forgeries that arrive between the emptying of the queues and the send
// never show "Received"; a flood of foreign packets does not keep Stop from
// ending the run; and the round trip stays the wire's while the window is
// busy painting.
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frontend/Korvid1.h"
#include "platform/vcl/WaitGate.h"
#include "tests/frontend/KorvidNetFixture.h"
#include "tests/platform/icmp/Flooder.h"
#include "tests/platform/icmp/GapPlacer.h"
#include "tests/platform/icmp/HostileHost.h"
#include "tests/support/vcl/VclTesting.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hostile::Request;
using hostile::Send;

enum class Kind { Datagram, Raw };

// 192.0.2.x in network byte order (this unit cannot have the socket
// headers beside the window layer's sockets names).
std::uint32_t TestAddress(std::uint32_t last) { return __builtin_bswap32(0xc0000200u | last); }
std::uint32_t LastOctet(std::uint32_t networkOrder) { return __builtin_bswap32(networkOrder) & 0xff; }

const std::uint32_t kUs = TestAddress(1);
const std::uint32_t kTarget = TestAddress(2);
const std::uint32_t kStranger = TestAddress(77);  // nobody's
constexpr int kNeighbours = 50;
constexpr int kStatus = 4;  // the row's Status column

// 192.0.2.100 and on: more addresses of the test host.
std::string Neighbour(int i) { return "192.0.2." + std::to_string(100 + i); }

// Ends the process with a message when a run that should have been stopped
// goes on.
class HangGuard {
public:
    explicit HangGuard(const char* what, int seconds)
        : thread_([this, what, seconds] {
              std::unique_lock lock(mutex_);
              if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "hang: %s did not end the run\n", what);
                  std::_Exit(1);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

// Keeps the GUI thread busy painting: 30 ms a frame, frame after frame.
class BusyPainter : public QWidget {
public:
    int frames = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        const auto until = Clock::now() + 30ms;
        while (Clock::now() < until) {
        }
        QPainter(this).fillRect(rect(), frames++ % 2 ? Qt::white : Qt::gray);
        update();
    }
};

// This namespace 192.0.2.1, the test host 192.0.2.2 with 2*kNeighbours more
// addresses of its own (192.0.2.100 on), and the window's ICMP socket of the
// kind the parameter names.
class WireTest : public KorvidNetTest, public testing::WithParamInterface<Kind> {
protected:
    void BeforeForms() override {
        host_ = &net->AddHost("far");
        const auto ends = net->Link(nullptr, "192.0.2.1/24", host_, "192.0.2.2/24");
        for (int i = 0; i < 2 * kNeighbours; ++i)
            net->Ip(host_, {"addr", "add", Neighbour(i) + "/24", "dev", ends.second});
        net->AllowDatagramIcmp(GetParam() == Kind::Datagram);
        KorvidNetTest::BeforeForms();
    }
    void SetUp() override {
        KorvidNetTest::SetUp();
        if (IsSkipped()) return;
        ShowAndActivate(form);
    }

    void FillRange(const std::string& from, const std::string& to, const std::string& timeout) {
        Fill(from, "1", "64", timeout);
        form->chkEnd->SetChecked(true);
        form->edtTo->SetText(to);
    }
    int ReceivedRows(int first, int step) const {
        const auto rows = Rows();
        int received = 0;
        for (std::size_t i = static_cast<std::size_t>(first); i < rows.size();
             i += static_cast<std::size_t>(step))
            received += rows[i][kStatus] == "Received";
        return received;
    }

    // `look` runs at each echo's reply, before the form's handler.
    void WatchReplies(std::function<void()> look) {
        noteReply_ = std::move(look);
        form->Ping1->SetOnEchoReply(TICMPReply::Of<&WireTest::NoteReply>(this));
    }
    void NoteReply(rtl::TObject* sender, std::int32_t error) {
        if (noteReply_) noteReply_();
        form->Ping1EchoReply(sender, error);
    }

    testnet::TestNet::Host* host_ = nullptr;
    std::function<void()> noteReply_;
};

// A sweep over 192.0.2.100..199 where each even address answers and then,
// blind, sends forged replies for the next (odd, silent) address with the
// identifier it saw and the next sequence number, around the moment that
// echo leaves.
TEST_P(WireTest, SweptHostsBlindAnswersForTheNextAddress_NeverShowReceived) {
    hostile::HostileHost responder(*net, *host_);
    for (int i = 0; i < 2 * kNeighbours; ++i)
        responder.Expect([](const Request& r) {
            const std::uint32_t last = LastOctet(r.to);
            if (last % 2 == 1) return std::vector<Send>{};  // the silent neighbour
            std::vector<Send> sends = {
                {0ms, hostile::Ip(r.to, kUs, hostile::EchoReply(r.id, r.seq, r.data))}};
            const std::uint32_t next = TestAddress(last + 1);
            const hostile::Bytes forged =
                hostile::EchoReply(r.id, static_cast<std::uint16_t>(r.seq + 1), r.data);
            for (const auto at : {0ms, 1ms, 2ms, 3ms, 5ms, 8ms, 13ms})
                sends.push_back({at, hostile::Ip(next, kUs, forged)});
            return sends;
        });
    FillRange(Neighbour(0), Neighbour(2 * kNeighbours - 1), "60");
    form->btnStart->Click();
    ASSERT_EQ(Rows().size(), 2u * kNeighbours);
    EXPECT_EQ(ReceivedRows(0, 2), kNeighbours) << "the swept hosts' own echoes";
    EXPECT_EQ(ReceivedRows(1, 2), 0) << "of " << kNeighbours
                                     << " silent neighbours, answered by the swept host's forgeries";
}

// A sweep over 50 silent addresses, each echo's perfect forgery (a reply,
// or an error quoting it) arriving after the queues were emptied and
// before the send.
TEST_P(WireTest, MatchesArrivingBetweenDrainAndSend_NeverShowReceived) {
    net->Sysctl(host_, "net.ipv4.icmp_echo_ignore_all", "1");
    hostile::GapPlacer placer(kUs, 64);
    int credited = 0;
    for (const bool errors : {false, true}) {  // replies over half the sweep, errors over the other
        placer.PlaceErrors(errors);
        const int first = errors ? kNeighbours / 2 : 0;
        FillRange(Neighbour(first), Neighbour(first + kNeighbours / 2 - 1), "40");
        form->btnStart->Click();  // Start clears the list
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kNeighbours / 2));
        for (const auto& row : rows) credited += row[kStatus] != "ERROR: Request timed out";
    }
    EXPECT_EQ(placer.Placed(), kNeighbours) << "not every forgery was in place before its echo left";
    EXPECT_EQ(credited, 0) << "of " << kNeighbours << " echoes, answered by what came before they left";
}

// Stop during an echo that would wait ten minutes, while the target's
// address and a third party send 20,000 packets a second that carry the
// echo's identifier and are not its answer: the window goes on running its
// loop, and Stop ends the run.
TEST_P(WireTest, StopEndsTheRunUnderAFloodOfForeignPackets) {
    hostile::Flooder flood(*net, *host_, kUs, kStranger, 20000);
    Fill("192.0.2.2", "0", "64", "600000");
    bool clickedInWait = false;
    int ticks = 0;  // a timer of the window's, running while the echo waits
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    QTimer::singleShot(500, Qt::PreciseTimer, [&] {
        clickedInWait = vcl::waitgate::Active();
        QTest::mouseClick(
            form->Widget()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
            form->btnStop->Widget()->mapTo(form->Widget(), form->btnStop->Widget()->rect().center()));
    });
    {
        HangGuard guard("Stop under a flood", 60);
        form->btnStart->Click();
    }
    ticker.stop();
    EXPECT_TRUE(clickedInWait) << "the flood had not reached the echo's wait";
    EXPECT_TRUE(Idle());
    EXPECT_GE(ticks, 10) << "the window's timers hardly ran during the flood";
    EXPECT_GT(flood.Sent(), 5000) << "the flood did not flow";
    EXPECT_EQ(Rows().back()[kStatus], "ERROR: Request timed out");
}

// Echoes to a host that answers after 20 ms while a window of ours paints
// for 30 ms at a time: each round trip is what the host made it, to the
// millisecond, and the row's milliseconds are its microseconds / 1000.
TEST_P(WireTest, RoundTripWhileTheWindowPaints_IsTheWires) {
    hostile::HostileHost responder(*net, *host_);
    BusyPainter painter;
    painter.resize(200, 100);
    painter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&painter));
    constexpr int kEchoes = 5;
    for (int i = 0; i < kEchoes; ++i)
        responder.Expect([](const Request& r) {
            return std::vector<Send>{
                {20ms, hostile::Ip(kTarget, kUs, hostile::EchoReply(r.id, r.seq, r.data))}};
        });
    struct Seen {
        long long micros;
        long long hostAtSendUs, hostSentUs;
        std::uint32_t recordMs;
    };
    std::vector<Seen> seen;
    WatchReplies([&] {
        const hostile::HostileHost::SendDelay delay = responder.LastSendDelay();
        seen.push_back({form->Ping1->RoundTripMicros(),
                        std::chrono::duration_cast<std::chrono::microseconds>(delay.atSend).count(),
                        std::chrono::duration_cast<std::chrono::microseconds>(delay.sent).count(),
                        form->Ping1->Reply().RoundTripTime});
    });
    const int framesBefore = painter.frames;
    Fill("192.0.2.2", std::to_string(kEchoes), "64", "4000");
    form->btnStart->Click();
    WatchReplies(nullptr);
    EXPECT_GT(painter.frames - framesBefore, kEchoes) << "the window did not paint during the echoes";
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEchoes));
    for (const Seen& s : seen) {
        EXPECT_GE(s.micros, s.hostAtSendUs) << "shorter than the host's own delay";
        EXPECT_LT(s.micros, s.hostSentUs + 1000)
            << "the host waited " << s.hostAtSendUs << " to " << s.hostSentUs << " us";
        EXPECT_EQ(s.recordMs, static_cast<std::uint32_t>(s.micros / 1000));
    }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, WireTest, testing::Values(Kind::Datagram, Kind::Raw),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::Datagram ? "Datagram" : "Raw";
                         });

}  // namespace
