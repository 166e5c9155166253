// The GUI thread's wait hook on its own, over a pipe instead of an echo (no
// network needed): while the wait runs, clicks are held and handed on in
// order by the next ProcessMessages, a posted message of the platform queue
// waits too, so do handlers set off by queued calls or assistive technology,
// a click on a control that ends waits ends it at once, and a descriptor
// that becomes readable ends it as ready.
#include <poll.h>
#include <unistd.h>

#include <QAccessible>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wait.h"
#include "platform/user/User.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/WaitGate.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;

namespace {

std::vector<std::string>* journal = nullptr;

struct Clicks {
    void Stop(TObject*) { journal->push_back(std::string("Stop") + (waitgate::Active() ? " during" : "")); }
    void Other(TObject*) { journal->push_back(std::string("Other") + (waitgate::Active() ? " during" : "")); }
};

user::LRESULT Proc(user::HWND w, UINT msg, user::WPARAM wp, user::LPARAM lp) {
    if (msg == user::WM_USER + 1 && journal)
        journal->push_back(std::string("message") + (waitgate::Active() ? " during" : ""));
    return user::DefWindowProc(w, msg, wp, lp);
}

class WaitGateTest : public vcl_testing::VclTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        journal = &seen;
        ASSERT_EQ(::pipe(fds), 0);
        form = new TForm(app());
        form->SetBounds(0, 0, 300, 200);
        stop = new TButton(form);
        stop->SetParent(form);
        stop->SetBounds(10, 10, 80, 30);
        stop->SetCaption("Stop");
        stop->OnClick = TNotifyEvent::Of<&Clicks::Stop>(&clicks);
        other = new TButton(form);
        other->SetParent(form);
        other->SetBounds(100, 10, 80, 30);
        other->SetCaption("Other");
        other->OnClick = TNotifyEvent::Of<&Clicks::Other>(&clicks);
        SetEndsWait(stop);
        ShowAndActivate(form);
    }
    void TearDown() override {
        journal = nullptr;
        ::close(fds[0]);
        ::close(fds[1]);
        VclTest::TearDown();
    }
    void Click(const TControl* c) {
        const QPoint at = c->Widget()->mapTo(form->Widget(), c->Widget()->rect().center());
        QTest::mouseClick(form->Widget()->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    }
    kernel::WaitResult Wait(int ms) {
        short revents = 0;
        const kernel::WaitResult r = kernel::WaitForDescriptor(fds[0], POLLIN, ms, revents);
        seen.push_back("wait over");
        return r;
    }

    int fds[2] = {-1, -1};
    std::vector<std::string> seen;
    Clicks clicks;
    TForm* form = nullptr;
    TButton* stop = nullptr;
    TButton* other = nullptr;
};

// A timer of 0 ms fires at the wait's first pass of the loop: only the wait
// runs the loop here, so what it does lands during the wait.
TEST_F(WaitGateTest, ClicksDuringAWaitAreHandledAfterItInOrder) {
    QTimer::singleShot(0, [&] {
        Click(other);
        Click(other);
    });
    EXPECT_EQ(Wait(400), kernel::WaitResult::TimedOut) << "a click on another control ended the wait";
    app()->ProcessMessages();
    EXPECT_EQ(seen, (std::vector<std::string>{"wait over", "Other", "Other"}));
}

TEST_F(WaitGateTest, AClickOnAControlThatEndsWaitsEndsTheWaitAtOnce) {
    QTimer::singleShot(0, [&] {
        Click(other);
        Click(stop);
    });
    // A day's wait: only the click can end it.
    EXPECT_EQ(Wait(86400000), kernel::WaitResult::Cancelled);
    // Until the click is handled, a further wait ends at once too.
    EXPECT_EQ(Wait(86400000), kernel::WaitResult::Cancelled);
    app()->ProcessMessages();
    EXPECT_EQ(seen, (std::vector<std::string>{"wait over", "wait over", "Other", "Stop"}));
    EXPECT_EQ(Wait(50), kernel::WaitResult::TimedOut) << "the handled click still ends waits";
}

// Handlers reached other than by input: a queued call to a button, and an
// assistive technology pressing it. Neither runs during the wait; pressing
// a control that ends waits ends it.
TEST_F(WaitGateTest, HandlersSetOffDuringAWaitRunAfterIt) {
    const auto press = [](TControl* c) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c->Widget());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->actionInterface(), nullptr);
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    const struct {
        const char* how;
        std::function<void(TControl*)> setOff;
    } ways[] = {
        {"a queued call",
         [](TControl* c) { QMetaObject::invokeMethod(c->Widget(), "click", Qt::QueuedConnection); }},
        {"an assistive technology's press", press},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        seen.clear();
        QTimer::singleShot(0, [&] { way.setOff(other); });
        EXPECT_EQ(Wait(400), kernel::WaitResult::TimedOut);
        app()->ProcessMessages();
        EXPECT_EQ(seen, (std::vector<std::string>{"wait over", "Other"}));

        seen.clear();
        QTimer::singleShot(0, [&] { way.setOff(stop); });
        EXPECT_EQ(Wait(86400000), kernel::WaitResult::Cancelled);
        app()->ProcessMessages();
        EXPECT_EQ(seen, (std::vector<std::string>{"wait over", "Stop"}));
    }
}

TEST_F(WaitGateTest, APostedMessageWaitsForTheEndOfTheWait) {
    user::WNDCLASS wc{};
    wc.lpfnWndProc = &Proc;
    wc.hInstance = kernel::HInstance;
    wc.lpszClassName = "WaitGateTestWindow";
    user::RegisterClass(&wc);  // may exist from an earlier test
    const user::HWND window = user::CreateWindowEx(0, "WaitGateTestWindow", "", user::WS_POPUP, 0, 0, 0, 0, 0,
                                                   nullptr, kernel::HInstance, nullptr);
    ASSERT_NE(window, 0u);
    QTimer::singleShot(
        0, [&] { std::thread([window] { user::PostMessage(window, user::WM_USER + 1, 0, 0); }).join(); });
    EXPECT_EQ(Wait(400), kernel::WaitResult::TimedOut);
    app()->ProcessMessages();
    user::DestroyWindow(window);
    EXPECT_EQ(seen, (std::vector<std::string>{"wait over", "message"}));
}

TEST_F(WaitGateTest, ADescriptorThatBecomesReadableEndsTheWaitAsReady) {
    // Written from another thread once the wait runs the loop.
    std::thread writer;
    QTimer::singleShot(0, [&] {
        writer = std::thread([this] {
            if (::write(fds[1], "x", 1) != 1) std::abort();
        });
    });
    EXPECT_EQ(Wait(86400000), kernel::WaitResult::Ready);
    writer.join();
}

TEST_F(WaitGateTest, TheWindowPaintsDuringAWait) {
    vcl_testing::PaintCounter paints;
    form->Widget()->installEventFilter(&paints);
    int during = -1;
    QTimer::singleShot(100, [&] { form->Widget()->update(); });
    QTimer::singleShot(300, [&] { during = paints.paints; });
    Wait(400);
    form->Widget()->removeEventFilter(&paints);
    EXPECT_GT(during, 0) << "no paint while the wait ran";
}

}  // namespace
