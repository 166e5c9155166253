// "Open Run…" (the list's context menu, Ctrl+O): a saved run in a window of
// its own, its rows, log lines and summary exactly as the main window
// showed them, its settings in a line at the top; a file that fails a check
// gives the error box with the reason and no window. Over the simulated
// network.
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/RunWindow.h"
#include "results/run/RunCache.h"
#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "results/window/SummaryWindow.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/results/run/RunTesting.h"
#include "tests/support/Files.h"

namespace {

using simnet::Host;

std::vector<std::string> LinesOf(vcl::TMemo& memo) {
    std::vector<std::string> lines;
    auto& l = memo.Lines();
    for (int i = 0; i < l.Count(); ++i) lines.push_back(l.Strings(i));
    return lines;
}

std::vector<std::vector<std::string>> RowsOf(vcl::TListView& list) {
    std::vector<std::vector<std::string>> rows;
    auto items = list.Items();
    for (int i = 0; i < items.Count(); ++i) {
        const vcl::TListItem item = items.Item(i);
        std::vector<std::string> row{item.Caption()};
        const auto sub = item.SubItems();
        for (int j = 0; j < sub.Count(); ++j) row.push_back(sub.Strings(j));
        rows.push_back(row);
    }
    return rows;
}

// Every used slot's cells, then the times and round trips of its trace.
std::vector<std::vector<std::string>> SummaryOf(const results::SummaryStore& store) {
    std::vector<std::vector<std::string>> rows;
    for (std::size_t slot = 0; slot < store.Slots(); ++slot) {
        if (!store.Used(slot)) continue;
        std::vector<std::string> row;
        for (int c = 0; c < results::kSummaryColumns; ++c)
            row.push_back(results::SummaryCell(store, slot, c));
        for (const results::SummarySample& t : store.Trace(slot))
            row.push_back(std::to_string(t.atMs) + (t.answered ? " " + std::to_string(t.rttMicros) : " -"));
        rows.push_back(row);
    }
    return rows;
}

// The summary's clock: the wall clock, and for an echo that timed out its
// whole time-out later, as when the wait is real (the simulated network
// answers at once). Read as the reply is handled, when the engine holds
// the echo's outcome.
TKorvidForm* g_form = nullptr;
std::int64_t WaitedClock() {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const bool timedOut = g_form != nullptr && g_form->Ping1->LastError() == icmpapi::IP_REQ_TIMED_OUT;
    return now + (timedOut ? static_cast<std::int64_t>(g_form->Ping1->Timeout()) : 0);
}

class OpenRunTest : public KorvidTest {
protected:
    void SetUp() override {
        KorvidTest::SetUp();
        g_form = form;
        form->Summary().SetClock(&WaitedClock);
    }
    void TearDown() override {
        KorvidTest::TearDown();
        g_form = nullptr;
    }
    run_testing::TempFolder temp_;
    run_testing::CacheHome home_{temp_.Path() + "/cache"};
    std::string Saved() const { return temp_.Path() + "/run.vantrel"; }

    // Saves the run through Ctrl+S, then opens it through Ctrl+O or the
    // menu entry; the window opened.
    TRunWindow* SaveAndOpen(bool fromMenu) {
        vcl_testing::ModalDialogs dialogs;
        dialogs.Then(vcl_testing::SaveTo(Saved())).Then(vcl_testing::SaveTo(Saved()));
        ShowAndActivate(form);
        form->ListView1->SetFocus();
        QTest::keyClick(form->ListView1->Widget(), Qt::Key_S, Qt::ControlModifier);
        if (!vcl_testing::PumpUntil([this] { return std::filesystem::exists(Saved()); })) return nullptr;
        ShowAndActivate(form);
        form->ListView1->SetFocus();
        if (fromMenu) {
            vcl_testing::ChooseFromNextPopup("Open Run\u2026");
            QTest::keyClick(form->ListView1->Widget(), Qt::Key_F10, Qt::ShiftModifier);
        } else {
            QTest::keyClick(form->ListView1->Widget(), Qt::Key_O, Qt::ControlModifier);
        }
        if (!vcl_testing::PumpUntil([this] { return form->RunWindows().size() == 1; })) return nullptr;
        EXPECT_EQ(dialogs.Seen().size(), 2u);
        return form->RunWindows().front();
    }

    void ExpectSameAsMainWindow(TRunWindow& window) {
        EXPECT_EQ(RowsOf(*window.ListView1), Rows());
        EXPECT_EQ(LinesOf(*window.DisplayMemo), Lines());
        ASSERT_GT(form->Summary().Addresses(), 0u);
        EXPECT_EQ(SummaryOf(window.Summary()), SummaryOf(form->Summary()));
        // The summaries' CSV, every figure as the table shows it.
        form->SummaryClick(form);
        window.SummaryClick(&window);
        form->SummaryWindow()->SaveAsCsv(temp_.Path() + "/main.csv");
        window.SummaryWindow()->SaveAsCsv(temp_.Path() + "/opened.csv");
        EXPECT_EQ(ReadFile(temp_.Path() + "/opened.csv"), ReadFile(temp_.Path() + "/main.csv"));
        EXPECT_EQ(window.SettingsLabel->Caption(),
                  TRunWindow::SettingsText(run::RunFile(Saved()).Settings()));
        for (int c = 0; c < form->ListView1->ColumnCount(); ++c)
            EXPECT_EQ(window.ListView1->ColumnCaption(c), form->ListView1->ColumnCaption(c));
        EXPECT_EQ(window.ListView1->ColumnCount(), form->ListView1->ColumnCount());
    }
};

// A range of every outcome, twice, its second pass turning two addresses
// around: replies to the microsecond, a time-out, ICMP errors, changes.
TEST_F(OpenRunTest, RangeRunOfEveryOutcome_OpensAsTheMainWindowShowedIt) {
    Host unreachable{false};
    unreachable.status = icmpapi::IP_DEST_HOST_UNREACHABLE;
    Host expired{false};
    expired.status = icmpapi::IP_TTL_EXPIRED_TRANSIT;
    Host fine{true, 2, 128, 4, -1};
    fine.rttMicros = 2345;
    net.SetHost("10.0.0.2", fine);
    net.SetHost("10.0.0.3", unreachable);
    net.SetHost("10.0.0.4", expired);
    net.SetHost("10.0.0.5", Host{true, 0, 64, 0, 16});
    int toFirst = 0;
    net.onSend = [&](const simnet::Echo& echo) {
        if (echo.destination != simnet::Addr("10.0.0.1") || ++toFirst != 2) return;
        net.SetHost("10.0.0.1", Host{true, 7, 60, 0, -1});
        net.SetHost("10.0.0.2", Host{false});
    };
    Range("10.0.0.1", "10.0.0.5", "2");
    Start();
    ASSERT_TRUE(Idle());
    ASSERT_EQ(Rows().size(), 10u);

    TRunWindow* window = SaveAndOpen(false);
    ASSERT_NE(window, nullptr);
    ExpectSameAsMainWindow(*window);
    EXPECT_TRUE(window->Visible());
    // 10.0.0.2 last changed at its time-out in the second pass (echo 7):
    // both summaries give the time-out's end, not the echo's send.
    run::RunEcho seventh;
    run::RunFile(Saved()).Read(6, 1, [&](const run::RunEcho& e) { seventh = e; });
    ASSERT_EQ(seventh.address, 0x0A000002u);
    const std::size_t second = window->Summary().FindNumber(0x0A000002u);
    EXPECT_GE(window->Summary().Figures(second).changeAtMs, seventh.timeUs / 1000 + 4000);

    // "Summary…" opens the run's own summary.
    window->btnSummary->Click();
    ASSERT_NE(window->SummaryWindow(), nullptr);
    EXPECT_TRUE(window->SummaryWindow()->Visible());
    EXPECT_EQ(window->SummaryWindow()->Rows().size(), 5u);

    // Closed, the window hides; the application's loop frees it.
    window->Close();
    EXPECT_FALSE(window->Visible());
}

TEST_F(OpenRunTest, RunByHostName_OpensFromTheMenuWithTheNameInEveryRowAndLine) {
    resolver.Set("host.test", {"10.0.0.7"});
    net.SetHost("10.0.0.7", Host{true, 3, 64, 0, -1});
    int sent = 0;
    net.onSend = [&](const simnet::Echo&) {
        if (++sent == 2) {
            Host silent{false};
            net.SetHost("10.0.0.7", silent);
        } else if (sent == 3) {
            net.SetHost("10.0.0.7", Host{true, 1, 64, 0, -1});
        }
    };
    Fill("host.test", "4");
    Start();
    ASSERT_TRUE(Idle());
    ASSERT_EQ(Rows().size(), 4u);
    ASSERT_EQ(Rows()[0][0], "10.0.0.7 [host.test]");

    TRunWindow* window = SaveAndOpen(true);
    ASSERT_NE(window, nullptr);
    ExpectSameAsMainWindow(*window);
}

// The log's lines that are not an echo's (the engine's messages, a name no
// lookup found) come back in their places among the echoes' lines: the
// opened window's log, and its Save Log, equal the main window's.
TEST_F(OpenRunTest, LinesOfTheLogThatAreNoEchosOpenInTheirPlaces) {
    net.SetHost("10.0.0.2", Host{true, 2, 128, 4, -1});
    Host unreachable{false};
    unreachable.status = icmpapi::IP_DEST_HOST_UNREACHABLE;
    net.SetHost("10.0.0.3", unreachable);
    const struct {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> lines;  // the lines no echo gave, in the order shown
        std::size_t echoes;
    } cases[] = {
        // After the second and the fifth echo, the engine is given a name
        // it cannot resolve: its message lands between echoes.
        {"range with engine messages",
         [&] {
             int sent = 0;
             net.onSend = [&, sent](const simnet::Echo&) mutable {
                 if (++sent == 2 || sent == 5)
                     QMetaObject::invokeMethod(
                         qApp, [this] { form->Ping1->SetAddress("nosuch.test"); }, Qt::QueuedConnection);
             };
             Range("10.0.0.1", "10.0.0.3", "2");
             Start();
             net.onSend = nullptr;
         },
         {"Unable to resolve nosuch.test", "Unable to resolve nosuch.test"},
         6},
        {"name no lookup finds",
         [&] {
             resolver.Fail("nosuch.test", 11001);
             Fill("nosuch.test", "3");
             Start();
         },
         {"Unknown Host 'nosuch.test'"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        ASSERT_TRUE(Idle());
        ASSERT_EQ(Rows().size(), c.echoes);
        // The main window's log holds the lines, not all at its end.
        std::vector<std::string> others;
        for (const std::string& line : Lines())
            if (line.rfind("Unable", 0) == 0 || line.rfind("Unknown", 0) == 0) others.push_back(line);
        ASSERT_EQ(others, c.lines);
        if (c.echoes > 0) {
            EXPECT_NE(Lines().back(), c.lines.back());
        }

        std::filesystem::remove(Saved());
        TRunWindow* window = SaveAndOpen(false);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(vcl_testing::PumpUntil([&] { return window->Checked(); }));
        EXPECT_EQ(LinesOf(*window->DisplayMemo), Lines());
        EXPECT_EQ(RowsOf(*window->ListView1), Rows());
        if (c.echoes > 0) {
            EXPECT_EQ(SummaryOf(window->Summary()), SummaryOf(form->Summary()));
        }
        form->DisplayMemo->SaveLog(temp_.Path() + "/main.log");
        window->DisplayMemo->SaveLog(temp_.Path() + "/opened.log");
        EXPECT_EQ(ReadFile(temp_.Path() + "/opened.log"), ReadFile(temp_.Path() + "/main.log"));
        EXPECT_FALSE(ReadFile(temp_.Path() + "/main.log").empty());
        window->Close();
        QCoreApplication::processEvents();
        ASSERT_TRUE(form->RunWindows().empty());
    }
}

// On the screen the test runs on (ctest runs it on a large one too): inside
// the screen's available area, and where a side of the main window has room
// for it, beside it without covering it.
TEST_F(OpenRunTest, WindowOpensBesideTheMainWindowInsideTheScreen) {
    Range("10.0.0.1", "10.0.0.2");
    Start();
    ASSERT_NE(form->Run(), nullptr);
    form->Run()->SaveTo(Saved());
    ShowAndActivate(form);
    form->OpenRun(Saved());
    ASSERT_EQ(form->RunWindows().size(), 1u);
    QWidget* window = form->RunWindows().front()->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QWidget* main = form->Widget();
    const QRect area = main->screen()->availableGeometry();
    const QRect mainFrame = main->frameGeometry();
    const QRect frame = window->frameGeometry();
    SCOPED_TRACE(testing::Message() << "area " << area.width() << "x" << area.height() << ", main at "
                                    << mainFrame.x() << "," << mainFrame.y() << " " << mainFrame.width()
                                    << "x" << mainFrame.height() << ", run at " << frame.x() << ","
                                    << frame.y() << " " << frame.width() << "x" << frame.height());
    EXPECT_TRUE(area.contains(frame)) << "off the screen";
    const QSize wanted = frame.size();
    const bool room = area.right() - mainFrame.right() >= wanted.width() ||
                      mainFrame.left() - area.left() >= wanted.width() ||
                      area.bottom() - mainFrame.bottom() >= wanted.height() ||
                      mainFrame.top() - area.top() >= wanted.height();
    if (room) {
        EXPECT_FALSE(frame.intersects(mainFrame)) << "over the main window";
    }
}

TEST(OpenRunSettingsText, GivesEverySettingAndTheStartAndEndInLocalTime) {
    const char* old = getenv("TZ");
    const std::string had = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    run::RunSettings s = run_testing::Settings();  // 10.0.0.1 - 10.0.0.9, December 2025
    s.endedUs = s.startedUs + 5'000'000;
    EXPECT_EQ(TRunWindow::SettingsText(s),
              "Start 10.0.0.1, end 10.0.0.9, time out 250 ms, 32 bytes, repeat count 3, 1 echo at once; from "
              "2025-12-21 06:53:20 to 2025-12-21 06:53:25");
    s.end.clear();
    s.start = "host.test";
    s.echoesAtOnce = 16;
    s.repeatCount = -1;
    s.endedUs.reset();
    EXPECT_EQ(TRunWindow::SettingsText(s),
              "Start host.test, time out 250 ms, 32 bytes, repeat count -1, 16 echoes at once; from "
              "2025-12-21 06:53:20, saved under way");
    if (old)
        setenv("TZ", had.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// A file that fails a check: the error box with the reason, and no window.
TEST_F(OpenRunTest, FileOfANewerVersionTruncatedOrNoRun_ErrorBoxWithTheReasonAndNoWindow) {
    {
        run::RunStore store(run::RunCacheFolder(), run_testing::Settings());
        for (std::uint64_t i = 0; i < 2000; ++i) store.Add(run_testing::Echo(i));
        store.Finish(run_testing::Settings().startedUs + 5'000'000);
        store.SaveTo(Saved());
    }
    const std::string good = ReadFile(Saved());
    const struct {
        const char* name;
        std::function<void()> make;
        std::vector<const char*> reasons;  // one of them
    } cases[] = {
        {"newer version",
         [&] { run_testing::Edit(Saved(), "PRAGMA user_version = 4"); },
         {"newer version of Vantrel (run file version 4"}},
        {"truncated", [&] { WriteFile(Saved(), good.substr(0, good.size() / 2)); }, {"cut short", "damaged"}},
        {"not a run file",
         [&] { WriteFile(Saved(), "address,rtt\r\n10.0.0.1,3\r\n"); },
         {"not a Vantrel run file"}},
        {"log line with a control character",
         [&] { run_testing::Edit(Saved(), "INSERT INTO log_line VALUES (1, 7, 'a' || char(9) || 'b')"); },
         {"log line 1 holds a value"}},
        {"log lines out of order",
         [&] { run_testing::Edit(Saved(), "INSERT INTO log_line VALUES (1, 9, 'a'), (2, 8, 'b')"); },
         {"log lines are out of order (line 2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Saved(), good);
        c.make();
        vcl_testing::ModalDialogs dialogs;
        dialogs.Then(vcl_testing::SaveTo(Saved())).Then(vcl_testing::Dismiss());
        ShowAndActivate(form);
        form->ListView1->SetFocus();
        QTest::keyClick(form->ListView1->Widget(), Qt::Key_O, Qt::ControlModifier);
        ASSERT_TRUE(dialogs.WaitFor(2));
        const vcl_testing::Dialog& box = dialogs.Seen()[1];
        EXPECT_EQ(box.kind, vcl_testing::Dialog::Kind::Error);
        EXPECT_EQ(box.text.rfind("Cannot open the run \"" + Saved() + "\": ", 0), 0u) << box.text;
        bool found = false;
        for (const char* reason : c.reasons) found = found || box.text.find(reason) != std::string::npos;
        EXPECT_TRUE(found) << box.text;
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->RunWindows().empty());
    }
}

// A file whose fault only the checks of the whole file find (a value no
// run can have, an echo missing): the window shows at once, then goes,
// and the error box gives the reason. A good file's window stays.
TEST_F(OpenRunTest, FileFaultyDeepInside_WindowGoesAndTheErrorBoxGivesTheReason) {
    {
        run::RunStore store(run::RunCacheFolder(), run_testing::Settings());
        for (std::uint64_t i = 0; i < 5000; ++i) store.Add(run_testing::Echo(i));
        store.Finish(run_testing::Settings().startedUs + 5'000'000);
        store.SaveTo(Saved());
    }
    const std::string good = ReadFile(Saved());
    const struct {
        const char* name;
        const char* sql;  // none: the good file
        const char* reason;
    } cases[] = {
        {"negative round trip", "UPDATE echo SET rtt_us = -1 WHERE seq = 4321", "echo 4321 holds a value"},
        {"negative end", "UPDATE echo SET end_ms = -1 WHERE seq = 4322", "echo 4322 holds a value"},
        {"end past 32 bits", "UPDATE echo SET end_ms = 4294967296 WHERE seq = 4323",
         "echo 4323 holds a value"},
        {"echo missing", "DELETE FROM echo WHERE seq = 2000", "not numbered one after another (echo 2000)"},
        {"good", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Saved(), good);
        if (c.sql) run_testing::Edit(Saved(), c.sql);
        vcl_testing::ModalDialogs dialogs;
        form->OpenRun(Saved());
        ASSERT_EQ(form->RunWindows().size(), 1u) << "the window waited for the whole file's checks";
        TRunWindow* window = form->RunWindows().front();
        ASSERT_TRUE(vcl_testing::PumpUntil([&] { return window->Checked() || !dialogs.Seen().empty(); }));
        if (!c.reason) {
            QCoreApplication::processEvents();
            EXPECT_TRUE(dialogs.Seen().empty());
            EXPECT_EQ(form->RunWindows().size(), 1u);
            // The summary the checks worked out on their way, as the file's
            // echoes give it.
            results::SummaryStore want;
            run::RunFile(Saved()).Read(0, UINT64_MAX, [&](const run::RunEcho& e) {
                want.Record(TRunWindow::EchoOf(e, run_testing::Settings().size));
            });
            ASSERT_GT(want.Addresses(), 0u);
            EXPECT_EQ(SummaryOf(window->Summary()), SummaryOf(want));
            window->Close();
            QCoreApplication::processEvents();
            continue;
        }
        ASSERT_TRUE(dialogs.WaitFor(1));
        const vcl_testing::Dialog& box = dialogs.Seen()[0];
        EXPECT_EQ(box.kind, vcl_testing::Dialog::Kind::Error);
        EXPECT_EQ(box.text.rfind("Cannot open the run \"" + Saved() + "\": ", 0), 0u) << box.text;
        EXPECT_NE(box.text.find(c.reason), std::string::npos) << box.text;
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->RunWindows().empty());
    }
}

}  // namespace
