// What reaches the window while an echo waits for its answer, through the
// real window over a simulated network whose silent host makes each echo
// wait its whole time-out in the window's wait gate: Stop during the first
// and a later echo, and every way into a handler that opens a dialog or a
// window (a mnemonic, a screen reader's Press, a click, a shortcut, the
// context menus' entries), which must run after that echo and leave the run
// going.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/WaitGate.h"
#include "results/window/SummaryWindow.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/support/Files.h"

namespace {

constexpr const char* kSilent = "10.1.2.3";

// Ends the process with a message when a case does not end: a dialog or
// menu run inside an echo's wait takes no input, and the program hangs. The
// hang is in an event loop, so the timer still fires.
class HangGuard {
public:
    explicit HangGuard(std::string what) : what_(std::move(what)) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            std::fprintf(stderr, "hang: %s never ended\n", what_.c_str());
            std::_Exit(1);
        });
        timer_.start(30000);
    }

private:
    std::string what_;
    QTimer timer_;
};

// Closes a popup still open after a while: a menu with a loop of its own
// would hold the run. The timer belongs to one case, so a closer from an
// earlier case cannot shut the menu a later case opened.
class MenuCloser {
public:
    MenuCloser() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
        });
        timer_.start(3000);
    }

private:
    QTimer timer_;
};

class HeldTest : public KorvidTest {
protected:
    void SetUp() override {
        KorvidTest::SetUp();
        simnet::Host silent{false};
        silent.waits = true;
        net.SetHost(kSilent, silent);
        resolver.Set("gw.example", {kSilent});
        ShowAndActivate(form);
        dialogs.emplace();
    }
    void TearDown() override {
        dialogs.reset();
        KorvidTest::TearDown();
    }

    // Runs `action` from inside the wait of echo `n` of the next run (from
    // 1), once that echo has waited `ms`; notes at every echo sent what the
    // windows show then.
    void DuringEcho(long long n, std::function<void()> action, int ms = 30) {
        actions.push_back({n, ms, std::move(action)});
        first = net.EchoCount();
        net.onSend = [this](const simnet::Echo&) {
            const long long k = net.EchoCount() - first;
            seen.push_back(Now());
            for (const Action& a : actions) {
                if (a.echo != k) continue;
                QTimer::singleShot(a.ms, Qt::PreciseTimer, [this, run = a.run] {
                    inWait = vcl::waitgate::Active();
                    run();
                });
            }
        };
    }

    // What the windows show at one moment.
    struct Seen {
        bool summary = false;  // the summary window is open
        bool menu = false;     // a context menu is open
        std::size_t dialogs = 0;
        bool operator==(const Seen&) const = default;
        friend void PrintTo(const Seen& s, std::ostream* os) {
            *os << (s.summary ? "summary" : "-") << "/" << (s.menu ? "menu" : "-") << "/" << s.dialogs;
        }
    };
    Seen Now() const {
        const results::SummaryWindow* summary = form->SummaryWindow();
        return {summary && summary->Visible(), QApplication::activePopupWidget() != nullptr,
                dialogs ? dialogs->Seen().size() - dialogsBefore : 0};
    }
    // Answers a file dialog with `path`, noting when it came.
    vcl_testing::Answer SaveNoting(const std::string& path) {
        return [this, path](QWidget* dialog) {
            dialogInWait.push_back(vcl::waitgate::Active());
            dialogAfter.push_back(net.EchoCount() - first);
            vcl_testing::SaveTo(path)(dialog);
        };
    }

    struct Action {
        long long echo;
        int ms;
        std::function<void()> run;
    };
    std::vector<Action> actions;
    long long first = 0;
    std::vector<Seen> seen;  // at each echo sent
    std::optional<vcl_testing::ModalDialogs> dialogs;
    std::size_t dialogsBefore = 0;  // dialogs seen before this case
    std::vector<bool> dialogInWait;
    std::vector<long long> dialogAfter;  // echoes of the run sent when each dialog opened

    // Four passes over a range of the one silent address, with the message
    // loop after every echo; each echo waits 300 ms.
    void RangeOfOne() {
        Range(kSilent, kSilent, "4");
        form->edtTimeout->SetText("300");
    }

    // A left click as the window system delivers it: to the window, at the
    // control's centre.
    void ClickOn(const vcl::TControl* control) const {
        QWidget* w = control->Widget();
        QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          w->mapTo(w->window(), w->rect().center()));
    }

    bool inWait = false;  // whether the last action ran inside an echo's wait
};

// Stop clicked during an echo ends the run after that echo, on a name as on
// a dotted text, whatever the Repeat Count left. Only the first echo of a
// dotted text differs: its completion comes before the run's loop, which
// sends the second echo before any pass of the message loop hands on the
// click (that echo ends at once).
TEST_F(HeldTest, StopDuringAnEchoEndsTheRunAfterTheEchosOwnOrder) {
    const struct {
        const char* host;
        long long stopAt;
        std::size_t rows;
        const char* why;
    } cases[] = {
        {"gw.example", 1, 1, "the lookup's completion sent it: the same message-loop call hands on Stop"},
        {kSilent, 1, 2, "sent from the lookup call itself: the run's loop sends the second"},
        {"gw.example", 2, 2, "a later echo of a name: the run's loop hands on Stop"},
        {kSilent, 2, 2, "a later echo of a dotted text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " at echo " + std::to_string(c.stopAt) + ": " + c.why);
        Fill(c.host, "3", "64", "300");
        actions.clear();
        DuringEcho(c.stopAt, [this] { ClickOn(form->btnStop); });
        Start();
        net.onSend = nullptr;
        EXPECT_TRUE(inWait);
        EXPECT_EQ(Rows().size(), c.rows);
        EXPECT_TRUE(Idle());
        for (const auto& row : Rows()) EXPECT_EQ(row[4], "ERROR: Request timed out");
    }
}

QAbstractButton* SaveButton(const results::SummaryWindow* summary) {
    for (QAbstractButton* b : summary->Widget()->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("&Save as CSV\u2026")) return b;
    return nullptr;
}

// The summary's "Save as CSV…" pressed during an echo, each way a user or a
// screen reader can: the file dialog opens once that echo is over (not
// inside its wait, where it could take no input), saves, and the run goes
// on to its last echo.
TEST_F(HeldTest, SummarySaveDuringAnEchoAsksAfterItAndTheRunGoesOn) {
    const struct {
        const char* way;
        std::function<void(QAbstractButton*)> press;
    } ways[] = {
        {"Alt+S",
         [](QAbstractButton* save) {
             QTest::keyClick(save->window()->windowHandle(), Qt::Key_S, Qt::AltModifier);
         }},
        {"the accessible Press action",
         [](QAbstractButton* save) {
             QAccessibleInterface* button = QAccessible::queryAccessibleInterface(save);
             ASSERT_NE(button, nullptr);
             ASSERT_NE(button->actionInterface(), nullptr);
             button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
        {"a click",
         [](QAbstractButton* save) {
             QTest::mouseClick(save->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                               save->mapTo(save->window(), save->rect().center()));
         }},
    };
    QTemporaryDir dir;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        const std::string path = dir.filePath(QString::fromUtf8(w.way) + ".csv").toStdString();
        const HangGuard guard(w.way);
        RangeOfOne();
        form->SummaryClick(form);
        results::SummaryWindow* summary = form->SummaryWindow();
        summary->Widget()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(summary->Widget()));
        QAbstractButton* save = SaveButton(summary);
        ASSERT_NE(save, nullptr);
        dialogInWait.clear();
        dialogAfter.clear();
        dialogs->Then(SaveNoting(path));
        actions.clear();
        DuringEcho(1, [&w, save] { w.press(save); });
        Start();
        net.onSend = nullptr;
        EXPECT_TRUE(inWait);
        EXPECT_EQ(dialogInWait, std::vector<bool>{false}) << "the dialog ran inside an echo's wait";
        EXPECT_EQ(dialogAfter, std::vector<long long>{1}) << "not right after the echo it came during";
        EXPECT_EQ(ReadFile(path).rfind("IP Address,", 0), 0u) << "nothing saved";
        EXPECT_EQ(Rows().size(), 4u) << "the run did not go on";
        EXPECT_TRUE(Idle());
        summary->Close();
        ShowAndActivate(form);
    }
}

// Chooses the entry of the open context menu as a user does from the
// keyboard.
void ChooseFromOpenMenu(const QString& text) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "no menu open";
    for (QAction* action : menu->actions()) {
        if (action->text() != text) continue;
        menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        return;
    }
    ADD_FAILURE() << "no entry " << text.toStdString();
}

// Ctrl+I and the context menus' entries used during a run. The summary
// opened by Ctrl+I shows once the echo it came during is over; a menu
// opened during an echo shows after it, and the run goes on while it is
// open; its entry, chosen during a later echo, runs after that one (a file
// dialog that saves, or the summary), and the run goes on to its end.
TEST_F(HeldTest, CtrlIAndMenuEntriesDuringAnEchoActAfterItAndTheRunGoesOn) {
    using S = Seen;
    const Seen none{false, false, 0};
    const struct {
        const char* way;
        std::function<vcl::TControl*(TKorvidForm*)> menuOf;  // null: Ctrl+I
        const char* entry;
        std::vector<Seen> atEachEcho;
    } ways[] = {
        {"Ctrl+I", nullptr, "", {none, S{true, false, 0}, S{true, false, 0}, S{true, false, 0}}},
        {"the list's Summary\u2026",
         [](TKorvidForm* f) -> vcl::TControl* { return f->ListView1; },
         "Summary\u2026",
         {none, S{false, true, 0}, S{true, false, 0}, S{true, false, 0}}},
        {"the list's Save as CSV\u2026",
         [](TKorvidForm* f) -> vcl::TControl* { return f->ListView1; },
         "Save as CSV\u2026",
         {none, S{false, true, 0}, S{false, false, 1}, S{false, false, 1}}},
        {"the log's Save Log\u2026",
         [](TKorvidForm* f) -> vcl::TControl* { return f->DisplayMemo; },
         "Save Log\u2026",
         {none, S{false, true, 0}, S{false, false, 1}, S{false, false, 1}}},
    };
    QTemporaryDir dir;
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        const std::string path = dir.filePath(QStringLiteral("saved")).toStdString();
        QFile::remove(QString::fromStdString(path));
        const HangGuard guard(w.way);
        RangeOfOne();
        seen.clear();
        actions.clear();
        dialogInWait.clear();
        dialogAfter.clear();
        dialogsBefore = dialogs->Seen().size();
        if (w.atEachEcho.back().dialogs > 0) dialogs->Then(SaveNoting(path));
        bool openedInWait = true;
        if (!w.menuOf) {
            DuringEcho(1, [this, &openedInWait] {
                QTest::keyClick(form->Widget()->windowHandle(), Qt::Key_I, Qt::ControlModifier);
                openedInWait = Now().summary;
            });
        } else {
            vcl::TControl* control = w.menuOf(form);
            control->Widget()->setFocus();  // Shift+F10 opens the menu of the focus
            DuringEcho(1, [this, control, &openedInWait] {
                QTest::keyClick(control->Widget(), Qt::Key_F10, Qt::ShiftModifier);
                openedInWait = Now().menu;
            });
            DuringEcho(2, [this, &w, &openedInWait] {
                ChooseFromOpenMenu(QString::fromUtf8(w.entry));
                openedInWait = openedInWait || Now().summary || Now().dialogs > 0;
            });
        }
        const MenuCloser closer;
        Start();
        net.onSend = nullptr;
        EXPECT_TRUE(inWait);
        EXPECT_FALSE(openedInWait) << "shown inside the echo's wait";
        EXPECT_EQ(seen, w.atEachEcho);
        EXPECT_EQ(Rows().size(), 4u) << "the run did not go on";
        EXPECT_TRUE(Idle());
        if (w.atEachEcho.back().dialogs > 0) {
            EXPECT_EQ(dialogInWait, std::vector<bool>{false});
            EXPECT_EQ(ReadFile(path).empty(), false) << "nothing saved";
        }
        if (form->SummaryWindow()) form->SummaryWindow()->Close();
        ShowAndActivate(form);
    }
}

// Ctrl+O and the list's "Open Run…" during an echo: the file dialog opens
// after that echo, the error box for a file that is no run after it, and the
// run goes on.
TEST_F(HeldTest, OpenRunDuringAnEchoAsksAfterItAndTheRunGoesOn) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("not-a-run.vantrel")).toStdString();
    WriteFile(path, "address,rtt\r\n10.0.0.1,3\r\n");
    for (const bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "the list's Open Run\u2026" : "Ctrl+O");
        const HangGuard guard("Open Run");
        RangeOfOne();
        seen.clear();
        actions.clear();
        dialogInWait.clear();
        dialogAfter.clear();
        dialogsBefore = dialogs->Seen().size();
        dialogs->Then(SaveNoting(path)).Then(vcl_testing::Dismiss());
        if (!fromMenu) {
            DuringEcho(1, [this] {
                QTest::keyClick(form->Widget()->windowHandle(), Qt::Key_O, Qt::ControlModifier);
            });
        } else {
            form->ListView1->Widget()->setFocus();
            DuringEcho(
                1, [this] { QTest::keyClick(form->ListView1->Widget(), Qt::Key_F10, Qt::ShiftModifier); });
            DuringEcho(2, [] { ChooseFromOpenMenu(QStringLiteral("Open Run\u2026")); });
        }
        const MenuCloser closer;
        Start();
        net.onSend = nullptr;
        EXPECT_TRUE(inWait);
        EXPECT_EQ(dialogInWait, std::vector<bool>{false}) << "asked inside the echo's wait";
        EXPECT_EQ(dialogAfter, std::vector<long long>{fromMenu ? 2 : 1});
        ASSERT_EQ(dialogs->Seen().size() - dialogsBefore, 2u);
        EXPECT_EQ(dialogs->Seen().back().kind, vcl_testing::Dialog::Kind::Error);
        EXPECT_NE(dialogs->Seen().back().text.find("not a Vantrel run file"), std::string::npos);
        EXPECT_TRUE(form->RunWindows().empty());
        EXPECT_EQ(Rows().size(), 4u) << "the run did not go on";
        EXPECT_TRUE(Idle());
        ShowAndActivate(form);
    }
}

// The summary's own controls touch nothing of the run: used during an
// echo, each acts at once, and the run goes on.
TEST_F(HeldTest, SummaryControlsActAtOnceDuringAnEcho) {
    RangeOfOne();
    form->SummaryClick(form);
    results::SummaryWindow* summary = form->SummaryWindow();
    summary->Widget()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(summary->Widget()));
    auto* table = summary->Widget()->findChild<QTableView*>();
    ASSERT_NE(table, nullptr);
    QRadioButton* changed = nullptr;
    for (QRadioButton* r : summary->Widget()->findChildren<QRadioButton*>())
        if (r->text() == QStringLiteral("&Changed")) changed = r;
    ASSERT_NE(changed, nullptr);

    struct Acted {
        bool inWait = false;
        results::SummaryFilter filter = results::SummaryFilter::All;
        int sortColumn = -1;
        bool descending = false;
        std::string traced;
    } acted;
    // The run's one address is in the table once its first echo is over.
    DuringEcho(
        2,
        [&] {
            acted.inWait = vcl::waitgate::Active();
            QHeaderView* header = table->horizontalHeader();
            const int x = header->sectionViewportPosition(results::kColSent) + 4;
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 4));
            // A mnemonic clicks after a short show of the press.
            QTest::keyClick(summary->Widget()->windowHandle(), Qt::Key_D, Qt::AltModifier);
            acted.descending = QTest::qWaitFor([&] { return summary->SortDescending(); }, 150);
            ASSERT_EQ(table->model()->rowCount(), 1);
            QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                              table->visualRect(table->model()->index(0, 0)).center());
            acted.traced = summary->TracedAddress();
            QTest::mouseClick(changed, Qt::LeftButton);
            acted.filter = summary->Filter();
            acted.sortColumn = summary->SortColumn();
            acted.inWait = acted.inWait && vcl::waitgate::Active();
        },
        100);
    Start();
    net.onSend = nullptr;
    EXPECT_TRUE(acted.inWait);
    EXPECT_EQ(acted.sortColumn, results::kColSent) << "the header's click waited";
    EXPECT_TRUE(acted.descending) << "Alt+D waited";
    EXPECT_EQ(acted.traced, kSilent) << "the selection waited";
    EXPECT_EQ(acted.filter, results::SummaryFilter::Changed) << "the filter waited";
    EXPECT_EQ(Rows().size(), 4u) << "the run did not go on";
}

}  // namespace
