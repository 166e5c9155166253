// The application's loop: the standard error box, modal forms, deferred
// freeing of released forms, and posted messages from other threads.
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/rtl/SysUtils.h"
#include "platform/user/User.h"
#include "platform/vcl/Vcl.h"
#include "tests/support/WaitFor.h"
#include "tests/support/vcl/VclTesting.h"

using namespace vcl;
using vcl_testing::Dialog;

namespace {

// Has no state of its own; the application object that the tests reach through app() comes from
// the base fixture.
class ApplicationTest : public vcl_testing::VclTest {};

// A main window whose button raises, as a sweep does on an overflow.
class FailingForm : public TForm {
public:
    // Wires the button to Fail on this same object, so a Click runs the throwing handler just as a
    // user's click would.
    explicit FailingForm(TComponent* owner) : TForm(owner) {
        button = new TSpeedButton(this);
        button->SetParent(this);
        button->OnClick = TNotifyEvent::Of<&FailingForm::Fail>(this);
    }
    void Fail(TObject*) {
        // Counted before the throw, so attempts tells how often the handler was entered even
        // though it never returns normally.
        ++attempts;
        throw rtl::EIntOverflow();
    }
    TSpeedButton* button;
    int attempts = 0;
};

TEST_F(ApplicationTest, ErrorInHandler_ShowsTheErrorBoxAndTheLoopGoesOn) {
    FailingForm* form = nullptr;
    // CreateForm sets the pointer passed to it, and the first form created this way becomes the
    // main form, whose closing ends Run.
    app()->CreateForm(form);
    vcl_testing::ModalDialogs dialogs;
    bool ranAfter = false;
    // Queued before Run starts, so it fires once the loop is turning. The second Click is reached
    // only if the first one returned, which means the exception must be handled inside Click and
    // not passed on to this lambda.
    QTimer::singleShot(0, [&] {
        form->button->Click();
        form->button->Click();  // the handler is still wired after an error
        // A further timer has to come through the loop itself, which shows that it still runs
        // after both boxes. Closing the form from there lets Run return.
        QTimer::singleShot(0, [&] {
            ranAfter = true;
            form->Close();
        });
    });
    app()->Run();
    EXPECT_EQ(form->attempts, 2);
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    EXPECT_EQ(dialogs.Seen()[0].kind, Dialog::Kind::Error);
    EXPECT_EQ(dialogs.Seen()[0].text, "Integer overflow");
    EXPECT_TRUE(ranAfter) << "the loop must go on after the error box";
}

TEST_F(ApplicationTest, ShowMessage_ShowsTheTextInAModalBoxUntilOk) {
    app()->SetTitle("Vantrel");
    vcl_testing::ModalDialogs dialogs(vcl_testing::PressButton("OK"));
    // The two spaces before "a" are part of the test: the box must show the text unchanged.
    ShowMessage("Size / Timeout must be  a Number!");
    ASSERT_EQ(dialogs.Seen().size(), 1u);
    EXPECT_EQ(dialogs.Seen()[0].kind, Dialog::Kind::Message);
    EXPECT_EQ(dialogs.Seen()[0].text, "Size / Timeout must be  a Number!");
    // The box takes its title from the application, as set above.
    EXPECT_EQ(dialogs.Seen()[0].title, "Vantrel");
}

// An about box: a label, an OK button with ModalResult 1 and Default.
class Box : public TForm {
public:
    explicit Box(TComponent* owner) : TForm(owner) {
        SetBorderStyle(TFormBorderStyle::bsDialog);
        SetClientWidth(298);
        SetClientHeight(213);
        label = new TLabel(this);
        label->SetParent(this);
        label->SetCaption("VANTREL");
        ok = new TButton(this);
        ok->SetParent(this);
        ok->SetCaption("OK");
        // A button with a ModalResult needs no OnClick handler: pressing it hands the value to the
        // form and so ends ShowModal.
        ok->SetModalResult(mrOk);
        ok->SetDefault(true);
        other = new TButton(this);
        other->SetParent(this);
        other->SetCaption("Seven");
        other->SetTop(100);
        other->OnClick = TNotifyEvent::Of<&Box::SetSeven>(this);
        SetActiveControl(ok);
    }
    // Setting a nonzero result on the form ends its modal loop, and ShowModal returns that value,
    // here 7.
    void SetSeven(TObject*) { SetModalResult(7); }
    TLabel* label;
    TButton* ok;
    TButton* other;
};

// One way of closing the box and the result it must give. answer is a plain function pointer, so
// the Answer is made when the test body calls it and not when the table is built.
struct ModalCase {
    const char* why;
    vcl_testing::Answer (*answer)();
    int expected;
    // GoogleTest finds this function by its signature and prints the description instead of the
    // struct's raw bytes.
    friend void PrintTo(const ModalCase& c, std::ostream* os) { *os << c.why; }
};

class ShowModalTest : public vcl_testing::VclTest, public ::testing::WithParamInterface<ModalCase> {};

TEST_P(ShowModalTest, EndsWithTheModalResultAndCanBeShownAgain) {
    auto* box = new Box(app());
    vcl_testing::ModalDialogs dialogs(GetParam().answer());
    // The second round shows that the form is only hidden and that its old result is cleared. If 7
    // stayed set, for example, the second modal loop could end before the box was answered; the
    // two entries in Seen() show that it appeared twice.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(box->ShowModal(), GetParam().expected) << GetParam().why << ", round " << round;
        EXPECT_FALSE(box->Widget()->isVisible());
    }
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    EXPECT_EQ(dialogs.Seen()[0].kind, Dialog::Kind::Form);
    EXPECT_EQ(dialogs.Seen()[0].text, "VANTREL");
}

// The tests are named Case0 to Case3 by index, because GoogleTest names may not contain the spaces
// and apostrophes found in the descriptions.
INSTANTIATE_TEST_SUITE_P(
    Answers, ShowModalTest,
    ::testing::Values(
        ModalCase{"the OK button's own ModalResult", [] { return vcl_testing::PressButton("OK"); }, mrOk},
        ModalCase{"Enter presses the default button", [] { return vcl_testing::PressKey(Qt::Key_Return); },
                  mrOk},
        ModalCase{"the close box cancels", [] { return vcl_testing::CloseWindow(); }, mrCancel},
        ModalCase{"a handler setting ModalResult", [] { return vcl_testing::PressButton("Seven"); }, 7}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(ApplicationTest, Terminate_EndsAModalLoopWithCancel) {
    auto* box = new Box(app());
    // Instead of pressing anything, the answer ends the whole application from inside the modal
    // loop. ShowModal must then return as if cancelled and not wait for a button.
    vcl_testing::ModalDialogs dialogs([](QWidget*) { Application->Terminate(); });
    EXPECT_EQ(box->ShowModal(), mrCancel);
    EXPECT_EQ(dialogs.Seen().size(), 1u);
}

TEST_F(ApplicationTest, BorderStyleDialog_FixesTheSizeAndHasNoMinMaxButtons) {
    auto* box = new Box(app());
    // Qt has no separate flag for a fixed size: a window cannot be resized when its minimum and
    // maximum sizes are equal. The plain form below serves as the counterexample.
    EXPECT_EQ(box->Widget()->minimumSize(), box->Widget()->maximumSize());
    // The hint combines the minimise and maximise bits, so the check passes only if neither is
    // set.
    EXPECT_FALSE(box->Widget()->windowFlags() & Qt::WindowMinMaxButtonsHint);
    auto* plain = new TForm(app());
    EXPECT_NE(plain->Widget()->minimumSize(), plain->Widget()->maximumSize());
}

// Counts its own destruction; frees itself through Release from a handler
// that goes on pumping messages, as a sweep does after Exit.
class Tracked : public TForm {
public:
    Tracked(TComponent* owner) : TForm(owner) {}
    ~Tracked() override {
        // The pointer stays null for forms nobody watches, such as the main form in the next test.
        // When set, its target must outlive the form.
        if (destroyed) *destroyed = true;
    }
    bool* destroyed = nullptr;
};

TEST_F(ApplicationTest, Release_FreesOnlyBackInRunsLoop) {
    Tracked* main = nullptr;
    app()->CreateForm(main);
    Tracked* other = nullptr;
    app()->CreateForm(other);
    bool destroyed = false;
    other->destroyed = &destroyed;
    bool aliveInHandler = false;
    bool freedLater = false;
    QTimer::singleShot(0, [&] {
        other->Release();
        // Pumping inside the handler must not free the form, however often it is done, because
        // code further up the stack may still be using it.
        for (int i = 0; i < 20; ++i) app()->ProcessMessages();
        aliveInHandler = !destroyed;
        // This timer can observe the release only after the outer handler has returned to Run's
        // own loop, which is where the form may be freed.
        QTimer::singleShot(0, [&] {
            freedLater = destroyed;
            main->Close();
        });
    });
    app()->Run();
    EXPECT_TRUE(aliveInHandler) << "freed while a handler was still running";
    EXPECT_TRUE(freedLater) << "not freed once the handler had returned";
    // The form created second did not take over the role of main form.
    EXPECT_EQ(app()->MainForm(), main);
}

TEST_F(ApplicationTest, CloseBoxOfMainForm_EndsRunUnlessOnCloseRefuses) {
    struct Refuser {
        int asked = 0;
        void Close(TObject*, TCloseAction& action) {
            // Only the first request is refused. The second leaves action as it was passed in, so
            // the default for a main form applies and Run ends.
            if (++asked == 1) action = TCloseAction::caNone;
        }
    } refuser;
    TForm* main = nullptr;
    app()->CreateForm(main);
    main->OnClose = TCloseEvent::Of<&Refuser::Close>(&refuser);
    bool stillRunning = false;
    QTimer::singleShot(0, [&] {
        // Closes the Qt widget instead of calling the form's Close, the path taken when a user
        // clicks the close box. OnClose must be asked on this path too.
        main->Widget()->close();  // refused
        QTimer::singleShot(0, [&] {
            // Read from a later timer, so it shows that the loop outlived the refused close and
            // not just that the call returned.
            stillRunning = !app()->Terminated();
            main->Widget()->close();
        });
    });
    app()->Run();
    EXPECT_EQ(refuser.asked, 2);
    EXPECT_TRUE(stillRunning);
    EXPECT_TRUE(app()->Terminated());
}

TEST_F(ApplicationTest, OnActivate_FiresEachTimeTheFormBecomesActive) {
    struct Counter {
        int n = 0;
        void Hit(TObject*) { ++n; }
    } first, second;
    auto* a = new TForm(app());
    auto* b = new TForm(app());
    a->OnActivate = TNotifyEvent::Of<&Counter::Hit>(&first);
    b->OnActivate = TNotifyEvent::Of<&Counter::Hit>(&second);
    ShowAndActivate(a);
    EXPECT_EQ(first.n, 1);
    ShowAndActivate(b);
    EXPECT_EQ(second.n, 1);
    a->Widget()->activateWindow();
    // Activation arrives through window system events, so the test pumps until the count changes.
    // The first form goes from 1 to 2 because it became active again after losing that state to
    // the second.
    EXPECT_TRUE(vcl_testing::PumpUntil([&] { return first.n == 2; }));
}

// An action chosen in OnClose and whether the form must still be visible after it.
struct CloseCase {
    const char* why;
    TCloseAction action;
    bool visibleAfter;
    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.why; }
};

class CloseTest : public vcl_testing::VclTest, public ::testing::WithParamInterface<CloseCase> {
public:
    // The fixture itself is the OnClose target, so each case's action reaches the form through the
    // handler's reference parameter.
    void Decide(TObject*, TCloseAction& action) { action = GetParam().action; }
};

TEST_P(CloseTest, CloseOfASecondFormDoesWhatOnCloseChose) {
    TForm* main = nullptr;
    // Created first so that it takes the role of main form; otherwise closing the form under test
    // would end the application.
    app()->CreateForm(main);
    auto* other = new TForm(app());
    other->OnClose = TCloseEvent::Of<&CloseTest::Decide>(this);
    other->Show();
    other->Close();
    EXPECT_EQ(other->Visible(), GetParam().visibleAfter) << GetParam().why;
    // Checks the Qt widget as well as the form's own property, as the two could disagree.
    EXPECT_EQ(other->Widget()->isVisible(), GetParam().visibleAfter);
    EXPECT_FALSE(app()->Terminated()) << "only the main form ends the program";
}

INSTANTIATE_TEST_SUITE_P(Actions, CloseTest,
                         ::testing::Values(CloseCase{"caHide hides", TCloseAction::caHide, false},
                                           CloseCase{"caNone keeps it open", TCloseAction::caNone, true}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// A hidden window of the user layer that counts what reaches it.
std::atomic<int> delivered{0};

// Counts one message number and leaves everything else to default handling, including the creation
// messages, which must be accepted for the window to come into being.
user::LRESULT CountingProc(user::HWND window, UINT msg, user::WPARAM w, user::LPARAM l) {
    if (msg == user::WM_USER + 2) {
        ++delivered;
        return 0;
    }
    return user::DefWindowProc(window, msg, w, l);
}

user::HWND MakeCountingWindow() {
    static const char* kClass = "VclTestCounter";
    user::WNDCLASS info{};
    // Several tests call this in one process, and a second registration of the same name would be
    // refused. The lookup uses a null instance because the record below leaves hInstance null and
    // the two must match.
    if (!user::GetClassInfo(nullptr, kClass, &info)) {
        user::WNDCLASS wc{};
        wc.lpfnWndProc = &CountingProc;
        wc.lpszClassName = kClass;
        EXPECT_NE(user::RegisterClass(&wc), 0);
    }
    return user::CreateWindowEx(user::WS_EX_TOOLWINDOW, kClass, "", user::WS_POPUP, 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr);
}

TEST_F(ApplicationTest, ProcessMessages_DispatchesMessagesPostedFromAnotherThread) {
    // The counter is shared by the tests in this file, so each one that uses it starts by
    // resetting it.
    delivered = 0;
    const user::HWND window = MakeCountingWindow();
    ASSERT_NE(window, 0u);
    std::thread poster([window] {
        for (int i = 0; i < 3; ++i) user::PostMessage(window, user::WM_USER + 2, 0, 0);
    });
    // With the poster finished, all three messages are queued before the single ProcessMessages
    // call, which must therefore deliver every one of them.
    poster.join();
    app()->ProcessMessages();
    EXPECT_EQ(delivered.load(), 3);
    user::DestroyWindow(window);
}

TEST_F(ApplicationTest, HandleMessage_WakesForAMessagePostedWhileItWaits) {
    delivered = 0;
    const user::HWND window = MakeCountingWindow();
    ASSERT_NE(window, 0u);
    app()->ProcessMessages();  // nothing left waiting
    // Should the wake fail, this ends the wait after five seconds so the
    // test fails instead of hanging.
    bool watchdog = false;
    QTimer::singleShot(5000, [&] { watchdog = true; });
    // Posted once this thread sleeps in HandleMessage's wait; a loop that
    // spins instead never sleeps, and the watchdog ends it.
    std::thread poster([window, self = test_wait::ThisThread()] {
        // If HandleMessage only spins, the watchdog ends the loop below and the test's thread then
        // blocks in poster.join(). The poster thus still finds it asleep and can finish.
        test_wait::UntilAsleep(self, 8000);
        user::PostMessage(window, user::WM_USER + 2, 0, 0);
    });
    int calls = 0;
    // HandleMessage may also return for unrelated events, so it is called until the message has
    // arrived or the watchdog has fired. That is why the limit on calls below is 20 and not 1.
    while (delivered.load() == 0 && !watchdog) {
        app()->HandleMessage();
        ++calls;
    }
    poster.join();
    EXPECT_EQ(delivered.load(), 1);
    EXPECT_FALSE(watchdog) << "HandleMessage slept through the posted message";
    // A loop that does not wait spins thousands of times before the watchdog.
    EXPECT_LT(calls, 20) << "HandleMessage returned without waiting";
    user::DestroyWindow(window);
}

}  // namespace
