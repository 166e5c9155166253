// What is thrown where the toolkit or the accessibility bridge calls in
// (an event that no handler of ours guards, a screen reader reading the
// log) never unwinds into std::terminate: the call answers, the error box
// shows it once the program's own code runs again, a run that was going on
// ends there as on a handler's error, and the window goes on working.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/vcl/Vcl.h"
#include "tests/support/vcl/VclTesting.h"

namespace {

// Armed, every allocation of this thread fails, as under a tight limit on
// the address space.
thread_local bool allocationsFail = false;

}  // namespace

void* operator new(std::size_t size) {
    if (allocationsFail) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The application's main form, so that Run has a loop to run.
class MainForm : public vcl::TForm {
public:
    using TForm::TForm;
};
MainForm* mainForm = nullptr;

class CallbackGuardTest : public vcl_testing::VclTest {
protected:
    void SetUp() override {
        VclTest::SetUp();
        app()->CreateForm(mainForm);
        const vcl_testing::ReportForm r = vcl_testing::MakeReportForm(app());
        form = r.form;
        memo = r.memo;
        for (int i = 0; i < 100; ++i) memo->Lines().Add("Reply from 127.0.0.1: seq=" + std::to_string(i));
        ShowAndActivate(form);
    }

    // Runs the application's loop until the calls queued so far and those
    // they queue have run.
    void RunAWhile() {
        QTimer::singleShot(0, [this] { QTimer::singleShot(0, [this] { app()->Terminate(); }); });
        app()->Run();
    }

    // What a screen reader asks of the log: its whole text, while no
    // allocation can be had.
    QString ReadLogWithoutMemory() const {
        QAccessibleInterface* log = QAccessible::queryAccessibleInterface(memo->Widget());
        if (!log) {
            ADD_FAILURE() << "the log offers no accessible interface";
            return {};
        }
        allocationsFail = true;
        QString text = log->text(QAccessible::Value);
        allocationsFail = false;
        return text;
    }

    vcl::TForm* form = nullptr;
    vcl::TMemo* memo = nullptr;
};

TEST_F(CallbackGuardTest, AccessibilityQueryOutOfMemory_AnswersThenTheBoxAndTheLogStillReads) {
    vcl_testing::ModalDialogs dialogs;
    EXPECT_EQ(ReadLogWithoutMemory(), QString()) << "the query answered as for an empty log";
    EXPECT_TRUE(dialogs.Seen().empty()) << "a box opened inside the bridge's call";
    RunAWhile();
    ASSERT_EQ(dialogs.Seen().size(), 1u);
    EXPECT_EQ(dialogs.Seen()[0].kind, vcl_testing::Dialog::Kind::Error);
    EXPECT_EQ(dialogs.Seen()[0].text, "std::bad_alloc");
    QAccessibleInterface* log = QAccessible::queryAccessibleInterface(memo->Widget());
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->text(QAccessible::Value).startsWith(QStringLiteral("Reply from 127.0.0.1: seq=0")));
}

TEST_F(CallbackGuardTest, FailureDuringARun_EndsTheRunAsAHandlersErrorDoes) {
    // A run: the loop between echoes, until it is stopped. The query comes
    // from inside it, as a screen reader's call does.
    QTimer::singleShot(0, [this] { ReadLogWithoutMemory(); });
    int passes = 0;
    EXPECT_THROW(
        {
            while (passes < 100000) {
                app()->ProcessMessages();
                ++passes;
            }
        },
        std::bad_alloc);
    EXPECT_LT(passes, 100000) << "the run went on after the error";
    // The loop after it works as before.
    bool later = false;
    QTimer::singleShot(0, [&] { later = true; });
    EXPECT_TRUE(vcl_testing::PumpUntil([&] { return later; }));
}

// An event filter stands for any of the toolkit's calls into code that
// raises and that no handler of ours wraps.
class Throwing : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::User) throw std::runtime_error("the filter failed");
        return false;
    }
};

TEST_F(CallbackGuardTest, ErrorInAnEventNoHandlerGuards_StaysInsideTheToolkitThenShowsTheBox) {
    Throwing filter;
    form->Widget()->installEventFilter(&filter);
    vcl_testing::ModalDialogs dialogs;
    QEvent event(QEvent::User);
    EXPECT_NO_THROW(QCoreApplication::sendEvent(form->Widget(), &event))
        << "the error left the event's delivery";
    EXPECT_TRUE(dialogs.Seen().empty());
    RunAWhile();
    ASSERT_EQ(dialogs.Seen().size(), 1u);
    EXPECT_EQ(dialogs.Seen()[0].text, "the filter failed");
    form->Widget()->removeEventFilter(&filter);
}

}  // namespace
