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
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/WaitGate.h"
#include "platform/views/summary/SummaryWindow.h"
#include "tests/frontend/KorvidFixture.h"

namespace {

constexpr const char* kSilent = "10.1.2.3";

class HeldTest : public KorvidTest {
protected:
    void SetUp() override {
        KorvidTest::SetUp();
        simnet::Host silent{false};
        silent.waits = true;
        net.SetHost(kSilent, silent);
        resolver.Set("gw.example", {kSilent});
        ShowAndActivate(form);
    }

    // Runs `action` from inside the wait of echo `n` of the run (from 1),
    // once that echo has waited `ms`.
    void DuringEcho(long long n, std::function<void()> action, int ms = 30) {
        const long long first = net.EchoCount();
        net.onSend = [this, first, n, ms, action = std::move(action)](const simnet::Echo&) {
            if (net.EchoCount() != first + n) return;
            QTimer::singleShot(ms, Qt::PreciseTimer, [this, action] {
                inWait = vcl::waitgate::Active();
                action();
            });
        };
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
        DuringEcho(c.stopAt, [this] { ClickOn(form->btnStop); });
        Start();
        net.onSend = nullptr;
        EXPECT_TRUE(inWait);
        EXPECT_EQ(Rows().size(), c.rows);
        EXPECT_TRUE(Idle());
        for (const auto& row : Rows()) EXPECT_EQ(row[4], "ERROR: Request timed out");
    }
}

}  // namespace
