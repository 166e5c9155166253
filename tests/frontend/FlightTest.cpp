// Range runs with several echoes in flight, over the real ICMP library in a
// namespace lab of the test's own: what the window shows must read exactly
// as a one-echo-at-a-time run of the same network, apart from round-trip
// times; Stop reports every echo already out, in order; an overflow at the
// range's end halts where it always did.
#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <QTest>
#include <QWindow>

#include "platform/vcl/WaitGate.h"
#include "tests/frontend/KorvidNetFixture.h"
#include "tests/support/netns/EchoResponder.h"

namespace {

using Texts = std::vector<std::string>;

std::int32_t IndexOf(std::int32_t value, const std::int32_t* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (values[i] == value) return static_cast<std::int32_t>(i);
    return -1;
}

// What a run showed, with the round-trip times blanked: the rows, the log's
// lines and the summary's figures per address.
struct Snapshot {
    std::vector<Texts> rows;
    Texts lines;
    Texts summary;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    for (const auto& r : s.rows) {
        for (const auto& c : r) out << c << " | ";
        out << "\n";
    }
    for (const auto& l : s.summary) out << l << "\n";
    return out;
}

// The socket kind the library is to open.
enum class Kind { Datagram, Raw };

class FlightTest : public KorvidNetTest, public ::testing::WithParamInterface<Kind> {
protected:
    void BeforeForms() override {
        net->AllowDatagramIcmp(GetParam() == Kind::Datagram);
        KorvidNetTest::BeforeForms();
    }

    // The lab: 192.0.2.1 to .10 over a veth link. Answering: .1, .4, .8,
    // .10; silent: .2, .7; rejecting with "host unreachable": .3; answering
    // after 20 ms (a responder of its own in another namespace, one request
    // after the other): .5, and .6, whose replies come from .5 and so do
    // not count; unreachable by route (the send fails): .9.
    void MixedLab() {
        testnet::TestNet::Host& hosts = net->AddHost("hosts");
        const auto [here, there] = net->Link(nullptr, "192.0.2.254/24", &hosts, "192.0.2.1/24");
        for (const char* a : {"192.0.2.2/24", "192.0.2.3/24", "192.0.2.4/24", "192.0.2.7/24", "192.0.2.8/24",
                              "192.0.2.10/24"})
            net->Ip(&hosts, {"addr", "add", a, "dev", there});
        net->DropEchoRequests(&hosts, "192.0.2.2, 192.0.2.7");
        // Its errors are not rate-limited: echoes in flight bring the three
        // passes' echoes to .3 close together.
        net->Sysctl(&hosts, "net.ipv4.icmp_ratelimit", "0");
        net->Nft(&hosts,
                 "table inet reject_echoes {\n  chain input {\n    type filter hook input priority 1;\n"
                 "    ip daddr 192.0.2.3 icmp type echo-request reject with icmp type host-unreachable\n"
                 "  }\n}\n");
        testnet::TestNet::Host& slow = net->AddHost("slow");
        const auto [here2, there2] = net->Link(nullptr, "", &slow, "192.0.2.5/32");
        net->Ip(&slow, {"addr", "add", "192.0.2.6/32", "dev", there2});
        net->Ip(&slow, {"route", "add", "192.0.2.254/32", "dev", there2});
        net->Ip(nullptr, {"route", "add", "192.0.2.5/32", "dev", here2});
        net->Ip(nullptr, {"route", "add", "192.0.2.6/32", "dev", here2});
        net->Ip(nullptr, {"route", "add", "unreachable", "192.0.2.9/32"});
        responder.emplace(*net, slow, [](const testnet::EchoResponder::Request& r) {
            return std::vector<testnet::EchoResponder::Send>{
                {std::chrono::milliseconds(20), testnet::EchoResponder::ReplyTo(r)}};
        });
    }

    // Counts the echo requests this namespace sends from now on.
    void CountEchoes() {
        net->Nft(nullptr,
                 "table inet count_echoes\ndelete table inet count_echoes\n"
                 "table inet count_echoes {\n  chain output {\n    type filter hook output priority 0;\n"
                 "    icmp type echo-request counter\n  }\n}\n");
    }
    std::size_t EchoesSent() {
        const std::string table = net->Run(nullptr, {"nft", "list", "table", "inet", "count_echoes"});
        std::smatch m;
        if (!std::regex_search(table, m, std::regex("counter packets ([0-9]+)"))) return 0;
        return std::stoul(m[1]);
    }

    void Choose(std::int32_t echoesAtOnce) {
        form->EchoesAtOnceChoose(nullptr, IndexOf(echoesAtOnce, TKorvidForm::kEchoesAtOnceValues,
                                                  std::size(TKorvidForm::kEchoesAtOnceValues)));
        ASSERT_EQ(form->EchoesAtOnce(), echoesAtOnce);
    }

    // Runs the range and notes the most echoes ever out at once.
    void RunRange(const std::string& from, const std::string& to, const std::string& times,
                  const std::string& timeout) {
        Range(from, to, times);
        form->edtTimeout->SetText(timeout);
        mostAhead = 0;
        form->Ping1->SetOnEchoReply(TICMPReply::Of<&FlightTest::CountReply>(this));
        Start();
    }

    Snapshot Shot() const {
        Snapshot s;
        for (Texts row : Rows()) {
            if (row.size() > 1 && std::regex_match(row[1], std::regex("[0-9]+"))) row[1] = "#";
            s.rows.push_back(row);
        }
        for (const std::string& line : Lines())
            s.lines.push_back(std::regex_replace(line, std::regex("in [0-9]+ msecs"), "in # msecs"));
        results::SummaryStore& store = form->Summary();
        for (std::size_t slot = 0; slot < store.Slots(); ++slot) {
            if (!store.Used(slot)) continue;
            const results::SummaryFigures f = store.Figures(slot);
            s.summary.push_back(store.Label(slot) + " sent " + std::to_string(f.sent) + " replies " +
                                std::to_string(f.replies) + " last " +
                                (f.lastAnswered ? "answered" : "lost") + " status " + std::string(f.status) +
                                " changes " + std::to_string(f.changes) + " at pass " +
                                std::to_string(f.changePass));
        }
        return s;
    }

public:
    // The form's handler, then the test's look at the echo just reported
    // and at the echoes still out (the library is not called during its
    // own wait).
    void CountReply(rtl::TObject* sender, std::int32_t error) {
        form->Ping1EchoReply(sender, error);
        mostAhead = std::max(mostAhead, form->Ping1->EchoesAhead());
        if (onReply) onReply();
    }

protected:
    std::optional<testnet::EchoResponder> responder;
    std::int32_t mostAhead = 0;
    std::function<void()> onReply;
};

// Every row, log line and summary figure of a range run with echoes in
// flight agrees with the one-at-a-time run of the same network, over
// several passes, for each network of the table; and the echoes were in
// fact in flight together.
TEST_P(FlightTest, EchoesInFlightShowExactlyWhatOneAtATimeShows) {
    const struct {
        const char* network;
        std::function<void()> setUp;
        const char* from;
        const char* to;
        const char* passes;
        std::size_t rows;
    } networks[] = {
        {"the mixed lab (answering, silent, rejecting, delayed, unreachable)", [this] { MixedLab(); },
         "192.0.2.1", "192.0.2.10", "3", 30},
        {"loopback, every address answering", [] {}, "127.0.2.1", "127.0.2.40", "2", 80},
        {"loopback, some silent",
         [this] { net->DropEchoRequests(nullptr, "127.0.3.2, 127.0.3.5, 127.0.3.9"); }, "127.0.3.1",
         "127.0.3.12", "2", 24},
    };
    for (const auto& n : networks) {
        SCOPED_TRACE(n.network);
        n.setUp();
        Choose(1);
        RunRange(n.from, n.to, n.passes, "300");
        ASSERT_TRUE(Idle());
        const Snapshot alone = Shot();
        ASSERT_EQ(alone.rows.size(), n.rows);
        EXPECT_EQ(mostAhead, 0) << "one at a time hands nothing ahead";
        for (const std::int32_t k : {16, 256, 4}) {
            SCOPED_TRACE(k);
            Choose(k);
            RunRange(n.from, n.to, n.passes, "300");
            ASSERT_TRUE(Idle());
            EXPECT_EQ(Shot(), alone);
            EXPECT_GT(mostAhead, 0) << "echoes were in flight together";
        }
    }
    // The mixed lab is what it claims to be.
    const Snapshot mixed = [&] {
        Choose(1);
        RunRange("192.0.2.1", "192.0.2.10", "1", "300");
        return Shot();
    }();
    EXPECT_EQ(mixed.rows[0][4], "Received");
    EXPECT_EQ(mixed.rows[1][4], "ERROR: Request timed out");
    EXPECT_EQ(mixed.rows[2][4], "ERROR: Destination host unreachable");
    EXPECT_EQ(mixed.rows[4][4], "Received");
    EXPECT_EQ(mixed.rows[5][4], "ERROR: Request timed out") << "its replies come from another address";
    EXPECT_EQ(mixed.rows[8][4], "ERROR: Destination host unreachable");
}

// The choices start at their defaults and are fixed during a run.
TEST_P(FlightTest, ChoicesStartAtOneAndNoneAndHoldDuringARun) {
    EXPECT_EQ(form->EchoesAtOnce(), 1);
    EXPECT_EQ(form->IntervalMs(), 0);
    net->DropEchoRequests(nullptr, "127.0.1.0/24");
    Choose(16);
    bool tried = false;
    QTimer::singleShot(50, [&] {
        form->EchoesAtOnceChoose(nullptr, 0);
        form->IntervalChoose(nullptr, 3);
        tried = true;
        QueueStop();
    });
    RunRange("127.0.1.1", "127.0.1.32", "1", "5000");
    EXPECT_TRUE(tried);
    EXPECT_EQ(form->EchoesAtOnce(), 16);
    EXPECT_EQ(form->IntervalMs(), 0);
}

// Stop after the k-th echo reported: every echo already out (the k-th and
// those sent after it, as many as the pacing had let go) is reported, in
// address order, with what it has (the answering host's reply; the others
// timed out), and nothing more is sent. The third case stops in the second
// pass.
TEST_P(FlightTest, StopReportsEveryEchoAlreadyOutInOrder) {
    // 127.0.1.3 answers; the rest of 127.0.1.0/24 is silent.
    net->DropEchoRequests(nullptr, "127.0.1.0-127.0.1.2, 127.0.1.4-127.0.1.255");
    Choose(16);
    for (const int k : {1, 5, 30}) {
        SCOPED_TRACE(k);
        CountEchoes();
        int replies = 0;
        onReply = [&] {
            if (++replies == k) QueueStop();
        };
        RunRange("127.0.1.1", "127.0.1.24", "2", "200");
        onReply = nullptr;
        ASSERT_TRUE(Idle());
        const auto rows = Rows();
        EXPECT_EQ(rows.size(), EchoesSent()) << "each echo sent has its row, and no row lacks its echo";
        EXPECT_GT(rows.size(), static_cast<std::size_t>(k)) << "echoes were out when Stop came";
        EXPECT_LE(rows.size(), static_cast<std::size_t>(k + 15));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string address = "127.0.1." + std::to_string(i % 24 + 1);
            EXPECT_EQ(rows[i][0], address);
            EXPECT_EQ(rows[i][4], i % 24 == 2 ? "Received" : "ERROR: Request timed out") << address;
        }
        EXPECT_EQ(Lines().size(), 4 * rows.size());
        EXPECT_EQ(form->Ping1->EchoesAhead(), 0);
    }
}

// Exit with echoes in flight ends the run as Stop does, the echoes already
// out reported in order, and then the program.
TEST_P(FlightTest, ExitReportsTheEchoesOutThenEnds) {
    net->DropEchoRequests(nullptr, "127.0.1.0/24");
    Choose(16);
    CountEchoes();
    int replies = 0;
    onReply = [&] {
        if (++replies == 3)
            QMetaObject::invokeMethod(form->SpeedButton1->Widget(), "click", Qt::QueuedConnection);
    };
    RunRange("127.0.1.1", "127.0.1.40", "1", "200");
    onReply = nullptr;
    const auto rows = Rows();
    EXPECT_EQ(rows.size(), EchoesSent());
    EXPECT_GT(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], "127.0.1." + std::to_string(i + 1));
    EXPECT_TRUE(app()->Terminated());
}

// An overflow at the range's end halts the run after the same rows as one
// at a time, with the same error, and no echo is sent past it.
TEST_P(FlightTest, OverflowAtTheRangesEndHaltsAsOneAtATimeDoes) {
    std::optional<Snapshot> alone;
    for (const std::int32_t n : {1, 16}) {
        SCOPED_TRACE(n);
        Choose(n);
        vcl_testing::ModalDialogs dialogs;
        RunRange("127.255.255.252", "128.0.0.1", "1", "300");
        EXPECT_EQ(dialogs.Texts(), Texts{"Integer overflow"});
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[3][0], "127.255.255.255");
        if (alone)
            EXPECT_EQ(Shot(), *alone);
        else
            alone = Shot();
        EXPECT_TRUE(Halted());
        form->btnStop->Click();
        EXPECT_TRUE(Idle());
    }
}

// "Interval" spaces the starts of a single-host run's echoes, and Stop
// during that wait ends the run at once, in a single-host run and in range
// runs one at a time and with echoes in flight: the echo waiting to go is
// not sent and has no row and no line, and no other follows.
TEST_P(FlightTest, IntervalSpacesTheEchoesAndStopEndsItsWait) {
    form->IntervalChoose(nullptr, 2);  // 100 ms
    ASSERT_EQ(form->IntervalMs(), 100);
    Fill("127.0.0.1", "3");
    const auto start = std::chrono::steady_clock::now();
    Start();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(Rows().size(), 3u);
    for (const auto& row : Rows()) EXPECT_EQ(row[4], "Received");
    EXPECT_GE(elapsed, std::chrono::milliseconds(200)) << "three echoes, two intervals";

    form->IntervalChoose(nullptr, 3);  // 1 s
    ShowAndActivate(form);
    const struct {
        const char* run;
        std::int32_t echoesAtOnce;
        bool range;
    } runs[] = {{"a single host until Stop", 1, false},
                {"a range one at a time", 1, true},
                {"a range with echoes in flight", 16, true}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.run);
        Choose(r.echoesAtOnce);
        if (r.range)
            Range("127.0.0.1", "127.0.0.20");  // every address answers at once
        else
            Fill("127.0.0.1", "0");
        CountEchoes();
        bool inWait = false;
        QTimer::singleShot(300, Qt::PreciseTimer, [&] {
            inWait = vcl::waitgate::Active();
            QWindow* window = form->Widget()->windowHandle();
            const QPoint centre =
                form->btnStop->Widget()->mapTo(form->Widget(), form->btnStop->Widget()->rect().center());
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
        });
        const auto stopStart = std::chrono::steady_clock::now();
        Start();
        EXPECT_TRUE(inWait) << "Stop came while the second echo waited for its interval";
        EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds(900))
            << "Stop ended the interval's wait";
        ASSERT_EQ(Rows().size(), 1u) << "the echo that was not sent has no row";
        EXPECT_EQ(Rows()[0][4], "Received");
        EXPECT_EQ(Lines().size(), 4u);
        EXPECT_EQ(EchoesSent(), 1u);
        EXPECT_EQ(form->Ping1->EchoesAhead(), 0);
        EXPECT_TRUE(Idle());
    }
}

INSTANTIATE_TEST_SUITE_P(BothSockets, FlightTest, ::testing::Values(Kind::Datagram, Kind::Raw),
                         [](const auto& info) { return info.param == Kind::Datagram ? "Datagram" : "Raw"; });

}  // namespace
