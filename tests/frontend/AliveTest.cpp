// The window while an echo waits for its answer, over the real ICMP library
// inside a network namespace of the test's own, where 127.0.0.2 never
// answers: it paints and lays out, holds every click and key until the echo
// is over and then handles them in order, keeps the platform queue's
// messages for after the echo, and lets Stop, Exit and the close box end the
// wait at once.
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/kernel/Kernel.h"
#include "platform/user/User.h"
#include "platform/vcl/WaitGate.h"
#include "tests/frontend/KorvidNetFixture.h"
#include "tests/support/vcl/VclTesting.h"

namespace {

constexpr const char* kSilentHost = "127.0.0.2";

// Ends the process with a message when a run that should have been stopped
// goes on: without the fix it would wait for its whole time-out, 24 days.
class HangGuard {
public:
    explicit HangGuard(const char* what, int seconds = 60)
        : thread_([this, what, seconds] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
                  std::fprintf(stderr, "hang: %s did not end the echo's wait\n", what);
                  std::_Exit(1);
              }
          }) {}
    ~HangGuard() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

// What the window looked like at one moment of the test.
struct Moment {
    bool inWait = false;
    std::size_t dialogs = 0;
    std::string timeout;
    bool stopRequested = false;
};

class AliveTest : public KorvidNetTest {
protected:
    void BeforeForms() override {
        // Loopback of our own namespace, with one address that stays silent.
        net->DropEchoRequests(nullptr, "127.0.0.2");
        KorvidNetTest::BeforeForms();
    }
    void SetUp() override {
        KorvidNetTest::SetUp();
        if (IsSkipped()) return;
        form->Ping1->SetOnEchoReply(TICMPReply::Of<&AliveTest::EchoReply>(this));
        ShowAndActivate(form);
    }
    void TearDown() override {
        dialogs.reset();
        KorvidNetTest::TearDown();
    }

    // The form's handler, with a note of the moment each echo is reported.
    void EchoReply(rtl::TObject* sender, std::int32_t error) {
        replies.push_back(Now());
        if (onReply) onReply();
        form->Ping1EchoReply(sender, error);
    }

    Moment Now() const {
        return {vcl::waitgate::Active(), dialogs ? dialogs->Seen().size() : 0, form->edtTimeout->Text(),
                form->StopRequested()};
    }

    // Runs `action` once, `ms` after now, from inside whatever loop then runs.
    static void After(int ms, std::function<void()> action) {
        QTimer::singleShot(ms, Qt::PreciseTimer, std::move(action));
    }

    QWindow* Window() const { return form->Widget()->windowHandle(); }
    QPoint Centre(const vcl::TControl* control) const {
        return control->Widget()->mapTo(form->Widget(), control->Widget()->rect().center());
    }
    // A click as the window system delivers it: to the window, at a point.
    void ClickOn(const vcl::TControl* control) {
        QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, Centre(control));
    }

    // A single-host run to the silent host, or with `range` a range run of
    // that one address (one echo a pass, each followed by the message loop).
    void FillSilent(const std::string& times, const std::string& timeout, bool range = false) {
        form->edtFrom->SetText(kSilentHost);
        form->edtTimes->SetText(times);
        form->edtTimeout->SetText(timeout);
        if (!range) return;
        form->chkEnd->SetChecked(true);
        form->edtTo->SetText(kSilentHost);
    }

    std::optional<vcl_testing::ModalDialogs> dialogs;
    std::vector<Moment> replies;
    std::function<void()> onReply;
};

const std::vector<std::string> kTimedOut = {kSilentHost, "*", "*", "*", "ERROR: Request timed out", "*"};

// Stop, About and an edit of the time-out field, all made while the first
// echo waits: none is handled during the echo, all three after it, in the
// order they were made (the edit once the about box is closed again), and
// Stop ends the wait without its time-out.
TEST_F(AliveTest, InputMadeDuringAnEchoIsHandledAfterItInOrder) {
    std::vector<Moment> inAbout;
    dialogs.emplace();
    dialogs->Then([&](QWidget* box) {
        inAbout.push_back(Now());
        vcl_testing::Dismiss()(box);
    });
    FillSilent("0", "20000", true);  // passes until Stop
    std::optional<Moment> whenClicked;
    After(300, [&] {
        ClickOn(form->btnStop);
        ClickOn(form->AboutButton);
        ClickOn(form->edtTimeout);
        QTest::keyClick(Window(), Qt::Key_End);
        QTest::keyClick(Window(), Qt::Key_1);
        whenClicked = Now();
    });
    HangGuard guard("Stop");
    form->btnStart->Click();

    ASSERT_TRUE(whenClicked.has_value()) << "the clicks were not made during the run";
    EXPECT_TRUE(whenClicked->inWait) << "the clicks were meant to land while the echo waited";
    EXPECT_EQ(whenClicked->dialogs, 0u) << "About was handled during the echo";
    EXPECT_EQ(whenClicked->timeout, "20000") << "the edit was handled during the echo";
    EXPECT_FALSE(whenClicked->stopRequested) << "Stop was handled during the echo";

    ASSERT_EQ(replies.size(), 1u) << "Stop, handled after the first echo, ends the run";
    EXPECT_FALSE(replies[0].inWait);
    EXPECT_EQ(replies[0].dialogs, 0u);
    EXPECT_EQ(replies[0].timeout, "20000");
    EXPECT_FALSE(replies[0].stopRequested);
    EXPECT_EQ(Rows()[0], kTimedOut) << "the echo ended by Stop is reported as timed out";

    ASSERT_EQ(inAbout.size(), 1u) << "About was lost";
    EXPECT_EQ(inAbout[0].timeout, "20000") << "the edit came before About";
    EXPECT_TRUE(inAbout[0].stopRequested) << "Stop came after About";
    EXPECT_EQ(form->edtTimeout->Text(), "200001") << "the keys were lost or went elsewhere";
    EXPECT_TRUE(Idle());
    EXPECT_EQ(vcl::waitgate::Statistics().cancelled, 1);
}

// Each of the three ends an echo with the longest time-out there is.
TEST_F(AliveTest, StopExitAndCloseBoxEndAnEchoThatWouldWaitForDays) {
    const struct {
        const char* name;
        std::function<void()> press;
        bool ends;  // the program ends after the run
    } cases[] = {
        {"Stop", [this] { ClickOn(form->btnStop); }, false},
        {"Stop's accelerator", [this] { QTest::keyClick(Window(), Qt::Key_P, Qt::AltModifier); }, false},
        {"Exit", [this] { ClickOn(form->SpeedButton1); }, true},
        {"the close box", [this] { Window()->close(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        FillSilent("0", "$7FFFFFFF");
        bool pressedInWait = false;
        After(300, [&] {
            pressedInWait = vcl::waitgate::Active();
            c.press();
        });
        {
            HangGuard guard(c.name);
            form->btnStart->Click();
        }
        EXPECT_TRUE(pressedInWait);
        // A single-host run sends its first echo from the lookup's completion
        // and its second before its first pass of the message loop: both end
        // at once, and the press is handled after the second.
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(Rows()[0], kTimedOut);
        EXPECT_EQ(Rows()[1], kTimedOut);
        EXPECT_EQ(app()->Terminated(), c.ends);
        if (c.ends) break;  // the program is ending: nothing more to run
        EXPECT_TRUE(Idle());
    }
}

// Other input does not end the wait: a click on About during a short echo
// waits for the echo's own time-out.
TEST_F(AliveTest, OtherInputDoesNotEndTheWait) {
    dialogs.emplace();
    FillSilent("1", "1500");
    After(300, [&] { ClickOn(form->AboutButton); });
    form->btnStart->Click();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].dialogs, 0u);
    EXPECT_EQ(Rows()[0], kTimedOut);
    EXPECT_EQ(vcl::waitgate::Statistics().cancelled, 0);
    // The run has ended; the click is handled by the loop after it.
    ASSERT_TRUE(dialogs->WaitFor(1));
    EXPECT_EQ(dialogs->Seen()[0].title, "About Vantrel Version 1.0");
}

// A message posted to the GUI thread's queue during an echo (a name lookup's
// completion comes that way) is dispatched only once the echo is over.
std::vector<std::string>* posted = nullptr;
user::LRESULT RecordingProc(user::HWND window, UINT msg, user::WPARAM w, user::LPARAM l) {
    if (msg == user::WM_USER + 7 && posted)
        posted->push_back(vcl::waitgate::Active() ? "during the wait" : "after the wait");
    return user::DefWindowProc(window, msg, w, l);
}

TEST_F(AliveTest, APostedCompletionWaitsForTheEchosEnd) {
    std::vector<std::string> seen;
    posted = &seen;
    user::WNDCLASS wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.hInstance = kernel::HInstance;
    wc.lpszClassName = "AliveTestWindow";
    user::RegisterClass(&wc);  // may exist from an earlier test
    const user::HWND window = user::CreateWindowEx(0, "AliveTestWindow", "", user::WS_POPUP, 0, 0, 0, 0, 0,
                                                   nullptr, kernel::HInstance, nullptr);
    ASSERT_NE(window, 0u);
    onReply = [&] { seen.push_back("echo reported"); };
    std::thread poster;
    After(300, [&] {
        seen.push_back(vcl::waitgate::Active() ? "posted during the wait" : "posted too late");
        poster = std::thread([window] { user::PostMessage(window, user::WM_USER + 7, 0, 0); });
        poster.join();
    });
    FillSilent("1", "1500", true);
    form->btnStart->Click();
    user::DestroyWindow(window);
    posted = nullptr;
    EXPECT_EQ(seen, (std::vector<std::string>{"posted during the wait", "echo reported", "after the wait"}));
}

// While an echo waits, the window is resized: it is laid out and painted
// again at once; the form's resize handler runs after the echo.
TEST_F(AliveTest, TheWindowRepaintsAndLaysOutDuringAnEcho) {
    vcl_testing::PaintCounter paints;
    form->ListView1->Widget()->installEventFilter(&paints);
    form->DisplayMemo->Widget()->installEventFilter(&paints);
    FillSilent("1", "2000", true);
    const int oldWidth = form->Widget()->width();
    int paintsBefore = -1;
    int paintsDuring = -1;
    int listWidthDuring = -1;
    bool inWait = false;
    After(300, [&] {
        paintsBefore = paints.paints;
        form->Widget()->windowHandle()->resize(oldWidth + 120, form->Widget()->height() + 60);
    });
    After(800, [&] {
        inWait = vcl::waitgate::Active();
        paintsDuring = paints.paints;
        listWidthDuring = form->ListView1->Width();
    });
    form->btnStart->Click();
    form->ListView1->Widget()->removeEventFilter(&paints);
    form->DisplayMemo->Widget()->removeEventFilter(&paints);
    ASSERT_TRUE(inWait) << "the echo was over before the checks";
    EXPECT_GT(paintsDuring, paintsBefore) << "no paint while the echo waited";
    EXPECT_EQ(listWidthDuring, oldWidth + 120) << "the list was not laid out while the echo waited";
    EXPECT_EQ(form->SpeedButton1->Left(), form->Panel2->Width() - 46)
        << "the resize handler did not run after the echo";
}

}  // namespace
