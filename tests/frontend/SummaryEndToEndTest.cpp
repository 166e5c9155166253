// The run's summary over the real ICMP library, inside a network namespace
// of the test's own: three test hosts on a veth link, one of them dropped by
// the firewall for a pass and let back in, another dropped from the third
// pass on. The summary window is opened with its key on the real main
// window and read through its table.
#include <QAbstractItemModel>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "results/window/SummaryWindow.h"
#include "tests/frontend/KorvidNetFixture.h"

namespace {

// The real library's send, with a look-in before every echo: the test sets
// the firewall for the pass that the echo begins.
std::function<void(long long echo)> g_beforeEcho;
long long g_echoes = 0;

DWORD WatchedSendEcho(HANDLE handle, std::uint32_t destination, const void* data, WORD size,
                      const icmpapi::TIPOptionInformation* options, void* reply, DWORD replySize,
                      DWORD timeout) {
    if (g_beforeEcho) g_beforeEcho(g_echoes);
    ++g_echoes;
    return icmpapi::IcmpSendEcho(handle, destination, data, size, options, reply, replySize, timeout);
}

class SummaryEndToEndTest : public KorvidNetTest {
protected:
    void BeforeForms() override {
        kernel::RegisterModule("icmp.dll", {{"IcmpCreateFile", kernel::AsProc(&icmpapi::IcmpCreateFile)},
                                            {"IcmpCloseHandle", kernel::AsProc(&icmpapi::IcmpCloseHandle)},
                                            {"IcmpSendEcho", kernel::AsProc(&WatchedSendEcho)}});
    }
    void TearDown() override {
        KorvidNetTest::TearDown();
        g_beforeEcho = nullptr;
        kernel::RestoreDefaultModules();
    }
};

TEST_F(SummaryEndToEndTest, HostDroppedForAPassAndLetBackIn) {
    testnet::TestNet::Host& hosts = net->AddHost("hosts");
    const auto [here, there] = net->Link(nullptr, "192.0.2.254/24", &hosts, "192.0.2.1/24");
    net->Ip(&hosts, {"addr", "add", "192.0.2.2/24", "dev", there});
    net->Ip(&hosts, {"addr", "add", "192.0.2.3/24", "dev", there});
    // Pass 1: all answer. Pass 2: .2 dropped. Passes 3 and 4: .2 back, .3
    // dropped.
    auto drop = [&](const std::string& addresses) { net->DropEchoRequests(&hosts, addresses); };
    g_beforeEcho = [&](long long echo) {
        if (echo == 3) drop("192.0.2.2");
        if (echo == 6) drop("192.0.2.3");
    };

    form->edtFrom->SetText("192.0.2.1");
    form->chkEnd->SetChecked(true);
    form->edtTo->SetText("192.0.2.3");
    form->edtTimes->SetText("4");
    form->edtTimeout->SetText("300");
    form->btnStart->Click();
    ASSERT_EQ(form->ListView1->Items().Count(), 12);

    // What the list's rows say of each address.
    struct Seen {
        int sent = 0, replies = 0, changes = 0, changePass = 0;
        long minRtt = -1, maxRtt = -1;
        bool last = false;
        std::string lastRtt, status;
    };
    std::map<std::string, Seen> rows;
    for (int i = 0; i < 12; ++i) {
        const vcl::TListItem item = form->ListView1->Items().Item(i);
        Seen& s = rows[item.Caption()];
        const bool answered = item.SubItems().Strings(3) == "Received";
        ++s.sent;
        if (s.sent > 1 && answered != s.last) {
            ++s.changes;
            s.changePass = s.sent;
        }
        if (answered) {
            const long rtt = std::stol(item.SubItems().Strings(0));
            s.minRtt = s.replies ? std::min(s.minRtt, rtt) : rtt;
            s.maxRtt = s.replies ? std::max(s.maxRtt, rtt) : rtt;
            ++s.replies;
        }
        s.last = answered;
        s.lastRtt = item.SubItems().Strings(0);
        s.status = item.SubItems().Strings(3);
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows["192.0.2.2"].replies, 3) << "dropped in pass 2 only";
    EXPECT_EQ(rows["192.0.2.3"].replies, 2);

    // The summary window, opened with its key, as a user would.
    ShowAndActivate(form);
    form->ListView1->SetFocus();
    QTest::keyClick(form->ListView1->Widget(), Qt::Key_I, Qt::ControlModifier);
    results::SummaryWindow* window = form->SummaryWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Visible());
    auto* table = window->Widget()->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    QAbstractItemModel* model = table->model();
    ASSERT_EQ(model->rowCount(), 3);
    auto cell = [&](int r, int c) { return model->index(r, c).data().toString().toStdString(); };
    const char* order[] = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(order[r]);
        const Seen& s = rows[order[r]];
        EXPECT_EQ(cell(r, results::kColAddress), order[r]);
        EXPECT_EQ(cell(r, results::kColSent), std::to_string(s.sent));
        EXPECT_EQ(cell(r, results::kColReplies), std::to_string(s.replies));
        // The summary shows the round trip to the microsecond; its whole
        // milliseconds are the row's.
        const auto wholeMs = [](const std::string& text) {
            const auto dot = text.find('.');
            return dot != std::string::npos && text.size() == dot + 4 ? text.substr(0, dot)
                                                                      : "not to the µs: " + text;
        };
        EXPECT_EQ(wholeMs(cell(r, results::kColMinRtt)), std::to_string(s.minRtt));
        EXPECT_EQ(wholeMs(cell(r, results::kColMaxRtt)), std::to_string(s.maxRtt));
        if (s.lastRtt == "*")
            EXPECT_EQ(cell(r, results::kColLastRtt), "*");
        else
            EXPECT_EQ(wholeMs(cell(r, results::kColLastRtt)), s.lastRtt);
        EXPECT_EQ(cell(r, results::kColStatus), s.status);
        EXPECT_EQ(cell(r, results::kColChanges), std::to_string(s.changes));
        EXPECT_EQ(cell(r, results::kColChangePass), s.changes ? std::to_string(s.changePass) : "");
        if (s.changes) {
            // HH:MM:SS.mmm
            const std::string t = cell(r, results::kColChangeTime);
            const std::string shape = "00:00:00.000";
            ASSERT_EQ(t.size(), shape.size()) << t;
            for (std::size_t i = 0; i < t.size(); ++i)
                EXPECT_EQ(
                    shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(t[i])) != 0 : t[i] == shape[i],
                    true)
                    << t;
        }
    }
    EXPECT_EQ(cell(1, results::kColChanges), "2") << "dropped, then let back in";
    EXPECT_EQ(cell(1, results::kColChangePass), "3");
    EXPECT_EQ(cell(1, results::kColLoss), "25");
    EXPECT_EQ(cell(2, results::kColStatus), "ERROR: Request timed out");

    window->SetFilter(results::SummaryFilter::Changed);
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(cell(0, 0), "192.0.2.2");
    EXPECT_EQ(cell(1, 0), "192.0.2.3");
    window->SetFilter(results::SummaryFilter::NoReplyNow);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(cell(0, 0), "192.0.2.3");

    // The trace of the host that came back: lost in the middle only.
    window->SetFilter(results::SummaryFilter::All);
    ASSERT_TRUE(window->Select("192.0.2.2"));
    std::vector<bool> answered;
    for (const auto& s : window->TracedSamples()) answered.push_back(s.answered);
    EXPECT_EQ(answered, (std::vector<bool>{true, false, true, true}));
}

}  // namespace
