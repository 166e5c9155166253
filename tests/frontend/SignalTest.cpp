// SIGTERM, SIGINT and SIGHUP end the program as the close box does: during
// an echo's wait (over the real ICMP library in a namespace of the test's
// own, where 127.0.0.2 never answers) the wait ends at once and the run
// stops; during a save the save finishes, or, while its dialog or question
// is open, nothing is written; no temporary file is left; and the program
// itself exits with status 0.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/WaitGate.h"
#include "results/run/RunStore.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/frontend/KorvidNetFixture.h"
#include "tests/support/Files.h"
#include "tests/support/WaitFor.h"
#include "tests/support/netns/TestNet.h"

namespace {

// Runs the same checks for three signals at two levels. SignalRunTest and SignalDialogTest raise
// the signal in the test's own process, where SetUp must first have called CloseOnEndSignals; the
// raise is queued in a timer or a dialog callback so that it lands while the form is busy in a
// wait, a dialog or a menu. They then look at Terminated(), at the rows and at the files left
// behind. SignalProgramTest forks and executes the built program instead, watches /proc until its
// handlers are in place, and judges the exit status.
struct Signal {
    int number;
    const char* name;
};
// The name becomes the last part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
const Signal kSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

std::string SignalName(const testing::TestParamInfo<Signal>& info) { return info.param.name; }

void Raise(int signal) { ::kill(::getpid(), signal); }

// Every name in the folder, hidden ones too.
std::vector<std::string> Entries(const QTemporaryDir& dir) {
    std::vector<std::string> names;
    for (const QString& name :
         QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        names.push_back(name.toStdString());
    return names;
}

class SignalRunTest : public KorvidNetTest, public testing::WithParamInterface<Signal> {
protected:
    void SetUp() override {
        KorvidNetTest::SetUp();
        // A skip in the base SetUp returns from that function only; without this check the lines
        // below would go on with a set-up that never finished.
        if (IsSkipped()) return;
        ASSERT_TRUE(app()->CloseOnEndSignals());
        ShowAndActivate(form);
    }
    void BeforeForms() override {
        net->DropEchoRequests(nullptr, "127.0.0.2");
        KorvidNetTest::BeforeForms();
    }
    // The windows go as the program's end frees them: the run's database
    // and its write-ahead files go with them.
    void TearDown() override {
        KorvidNetTest::TearDown();
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_FALSE(QFile::exists(QString::fromStdString(runFile + suffix)))
                << runFile << suffix << " was left";
    }
    // Filled in by the test while the form still exists, because TearDown looks for the files
    // after the base class has finished.
    std::string runFile;
};

// Without the handling the signal ends the test process; with a handler that
// did not end the wait, the echo would wait for its whole time-out (24 days).
TEST_P(SignalRunTest, DuringAnEchosWait_EndsTheWaitTheRunAndTheLoop) {
    form->edtFrom->SetText("127.0.0.2");
    form->edtTimes->SetText("0");  // until Stop
    // Hexadecimal: 2147483647 ms, about 24.9 days.
    form->edtTimeout->SetText("$7FFFFFFF");
    bool raisedInWait = false;
    // Armed before the click, since Click returns only when the run is over; the timer fires
    // inside the echo's wait. raisedInWait records that it did, so a run that ended for another
    // reason cannot pass.
    QTimer::singleShot(300, Qt::PreciseTimer, [&] {
        raisedInWait = vcl::waitgate::Active();
        Raise(GetParam().number);
    });
    const auto started = std::chrono::steady_clock::now();
    form->btnStart->Click();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_TRUE(raisedInWait);
    // As with the close box: the echo that waited and the one sent before
    // the run's next pass of the loop both end at once, then the run stops.
    ASSERT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Rows()[0][4], "ERROR: Request timed out");
    EXPECT_TRUE(app()->Terminated());
    EXPECT_TRUE(Idle());
    ASSERT_NE(form->Run(), nullptr);
    // The file must exist now, or TearDown's check that it is gone would prove nothing.
    runFile = form->Run()->Path();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(runFile))) << "the run had no file to remove";
}

INSTANTIATE_TEST_SUITE_P(EndSignals, SignalRunTest, testing::ValuesIn(kSignals), SignalName);

class SignalDialogTest : public KorvidTest, public testing::WithParamInterface<Signal> {
protected:
    void SetUp() override {
        KorvidTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(app()->CloseOnEndSignals());
        // Lines of 27 to 31 bytes with their newline, 628,890 bytes in all, so a save cut short
        // shows in the comparison with expected.
        for (int i = 0; i < 20000; ++i)
            form->DisplayMemo->Lines().Add("Reply from 127.0.0.1: seq=" + std::to_string(i));
        for (int i = 0; i < 20000; ++i) expected += "Reply from 127.0.0.1: seq=" + std::to_string(i) + "\n";
        ShowAndActivate(form);
        form->DisplayMemo->SetFocus();
    }
    // The caller scripts its dialogs first. The menu choice is armed before the key that opens the
    // menu, and the pump then carries the program through to its end. A failed ASSERT here leaves
    // only this helper, so the caller's checks still run.
    void SaveLog() {
        vcl_testing::ChooseFromNextPopup("Save Log\u2026");
        QTest::keyClick(form->DisplayMemo->Widget(), Qt::Key_F10, Qt::ShiftModifier);
        ASSERT_TRUE(vcl_testing::PumpUntil([this] { return app()->Terminated(); }))
            << "the signal did not end the program";
    }
    std::string Path(const char* name) const { return dir.filePath(name).toStdString(); }

    QTemporaryDir dir;
    std::string expected;
};

TEST_P(SignalDialogTest, RaisedAsTheNameIsGiven_TheSaveFinishesThenTheProgramEnds) {
    vcl_testing::ModalDialogs dialogs;
    const std::string path = Path("log.txt");
    // Raised and answered in one callback: the signal comes first, but the name is given before
    // the callback returns.
    dialogs.Then([&](QWidget* dialog) {
        Raise(GetParam().number);
        vcl_testing::SaveTo(path)(dialog);
    });
    SaveLog();
    EXPECT_EQ(ReadFile(path), expected) << "the save under way was cut short";
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"log.txt"}) << "a temporary file was left";
}

TEST_P(SignalDialogTest, RaisedInTheSaveDialog_NothingIsWritten) {
    const std::string path = Path("log.txt");
    WriteFile(path, "the old log\n");
    vcl_testing::ModalDialogs dialogs(vcl_testing::Ignore());
    // The callback leaves the dialog unanswered, so it is the signal that has to close it.
    dialogs.Then([&](QWidget*) { Raise(GetParam().number); });
    SaveLog();
    EXPECT_EQ(dialogs.Seen().size(), 1u);
    EXPECT_EQ(ReadFile(path), "the old log\n");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"log.txt"});
}

TEST_P(SignalDialogTest, RaisedInTheQuestionBeforeReplacing_NothingIsWritten) {
    const std::string path = Path("log.txt");
    WriteFile(path, "the old log\n");
    vcl_testing::ModalDialogs dialogs(vcl_testing::Ignore());
    // The steps follow the order of the dialogs: the first gives the name of the existing file,
    // the second meets the question that this brings up.
    dialogs.Then(vcl_testing::SaveTo(path)).Then([&](QWidget*) { Raise(GetParam().number); });
    SaveLog();
    ASSERT_EQ(dialogs.Seen().size(), 2u);
    EXPECT_NE(dialogs.Seen()[1].text.find("already exists"), std::string::npos);
    EXPECT_EQ(ReadFile(path), "the old log\n");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"log.txt"});
}

TEST_P(SignalDialogTest, RaisedWithTheAboutBoxOpen_TheBoxClosesAndTheProgramEnds) {
    vcl_testing::ModalDialogs dialogs(vcl_testing::Ignore());
    dialogs.Then([&](QWidget*) { Raise(GetParam().number); });
    // Queued, so that the box opens inside the pump below, which also sees the program end.
    QTimer::singleShot(0, [this] { form->AboutButton->Click(); });
    ASSERT_TRUE(vcl_testing::PumpUntil([this] { return app()->Terminated(); }))
        << "the signal did not end the program";
    ASSERT_EQ(dialogs.Seen().size(), 1u);
    EXPECT_EQ(dialogs.Seen()[0].title, "About Vantrel Version 1.0");
    // Terminated() may turn true before the box has gone, hence a second pump.
    EXPECT_TRUE(vcl_testing::PumpUntil([] { return QApplication::activeModalWidget() == nullptr; }));
}

TEST_P(SignalDialogTest, RaisedWithAContextMenuOpen_TheMenuClosesAndTheProgramEnds) {
    bool menuWasOpen = false;
    // Queued before the key is sent, to fire on the first turn of the loop after the menu opens.
    QTimer::singleShot(0, [&] {
        menuWasOpen = QApplication::activePopupWidget() != nullptr;
        Raise(GetParam().number);
    });
    QTest::keyClick(form->DisplayMemo->Widget(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(vcl_testing::PumpUntil([this] { return app()->Terminated(); }))
        << "the signal did not end the program";
    EXPECT_TRUE(menuWasOpen);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EndSignals, SignalDialogTest, testing::ValuesIn(kSignals), SignalName);

// The handlers in place, as /proc shows them: the signals this process catches.
bool Catches(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The mask is hexadecimal, with signal n at bit n - 1: 4002 means SIGINT (2, bit 1) and
    // SIGTERM (15, bit 14). A process that is gone has no file to read, which gives false.
    while (std::getline(in, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

class SignalProgramTest : public testing::TestWithParam<Signal> {};

TEST_P(SignalProgramTest, TheProgramExitsWithStatusZero) {
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) GTEST_SKIP() << "not isolated: " << problem;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Reached past execl only if that failed; _exit keeps the forked copy from running the
    // remaining tests.
    if (child == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(KORVID_BINARY, "korvid", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // A signal sent before the handler is in place would kill the program by default, and
    // WIFEXITED would be false.
    while (!Catches(child, GetParam().number) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, GetParam().number);
    const std::optional<int> status = test_wait::UntilExited(child, 60);
    // No status within 60 seconds: kill the child and reap it, so that none outlives the test.
    if (!status) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the program did not end";
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

// Started with the signal ignored (nohup, a shell's background job), the
// program leaves it ignored.
TEST_P(SignalProgramTest, IgnoredAtStart_StaysIgnored) {
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) GTEST_SKIP() << "not isolated: " << problem;
    const int ignored = GetParam().number;
    // The ignored signal cannot end the program, so another must: SIGINT when SIGTERM is ignored,
    // otherwise SIGTERM.
    const int ender = ignored == SIGTERM ? SIGINT : SIGTERM;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // An ignored signal stays ignored across exec, while a handler would be reset, so SIG_IGN is
    // set before execl.
    if (child == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::signal(ignored, SIG_IGN);
        ::execl(KORVID_BINARY, "korvid", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the other signal's handler, which shows that start-up has got as far as installing
    // them.
    while (!Catches(child, ender) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The exit status alone could not tell which signal ended the program, so the mask is checked
    // before either is sent.
    EXPECT_FALSE(Catches(child, ignored));
    ::kill(child, ignored);
    ::kill(child, ender);
    const std::optional<int> status = test_wait::UntilExited(child, 60);
    if (!status) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the program did not end";
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
}

INSTANTIATE_TEST_SUITE_P(EndSignals, SignalProgramTest, testing::ValuesIn(kSignals), SignalName);

}  // namespace
