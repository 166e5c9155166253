// The main window destroyed from outside (another X client destroys its X
// window; nobody closes it): the program ends as on close, whether idle or
// while an echo waits. The real program runs in a child process on an X
// server of the test's own (Xvfb), inside the test's network namespace,
// where 127.0.0.2 never answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/Korvid.h"
#include "frontend/Korvid1.h"
#include "platform/vcl/WaitGate.h"
#include "tests/support/WaitFor.h"
#include "tests/support/display/Xvfb.h"
#include "tests/support/netns/TestNet.h"

extern char** environ;

namespace {

int reportFd = -1;       // the child's end of the pipe
bool startEcho = false;  // the child starts an echo that would wait for days

// Runs in the child as its application starts: once the window is up (and,
// for the second case, an echo waits), reports the window's X id.
void Prepare() {
    QTimer::singleShot(500, [] {
        if (startEcho) {
            QTimer::singleShot(500, [] {
                const std::string id =
                    vcl::waitgate::Active() ? std::to_string(KorvidForm->Widget()->winId()) : "0";
                if (::write(reportFd, (id + "\n").data(), id.size() + 1) < 0) ::_exit(3);
            });
            KorvidForm->edtFrom->SetText("127.0.0.2");
            KorvidForm->edtTimes->SetText("0");
            KorvidForm->edtTimeout->SetText("$7FFFFFFF");
            KorvidForm->btnStart->Click();
            return;
        }
        const std::string id = std::to_string(KorvidForm->Widget()->winId());
        if (::write(reportFd, (id + "\n").data(), id.size() + 1) < 0) ::_exit(3);
    });
}

std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    char c;
    while (::poll(&p, 1, timeoutMs) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

TEST(Destroyed, TheProgramEndsWhenItsWindowIsDestroyedFromOutside) {
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) GTEST_SKIP() << "not isolated: " << problem;
    testnet::TestNet net;
    net.DropEchoRequests(nullptr, "127.0.0.2");
    testdisplay::Xvfb server("1024x768x24");
    if (server.Display().empty())
        GTEST_SKIP() << "needs Xvfb (" << testdisplay::Xvfb::kPath << "), which setup --tests installs";

    for (const bool duringEcho : {false, true}) {
        SCOPED_TRACE(duringEcho ? "while an echo waits" : "idle");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            reportFd = fds[1];
            startEcho = duringEcho;
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", server.Display().c_str(), 1);
            qAddPreRoutine(Prepare);
            int argc = 1;
            char name[] = "korvid";
            char* argv[] = {name, nullptr};
            ::_exit(KorvidMain(argc, argv));
        }
        ::close(fds[1]);
        const std::string id = ReadLine(fds[0], 20000);
        ::close(fds[0]);
        if (id.empty() || id == "0") {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            FAIL() << (id.empty() ? "the window never came up" : "the echo was not waiting");
        }

        xcb_connection_t* x = xcb_connect(server.Display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x), 0);
        xcb_generic_error_t* error =
            xcb_request_check(x, xcb_destroy_window_checked(x, static_cast<xcb_window_t>(std::stoul(id))));
        EXPECT_EQ(error, nullptr) << "could not destroy the window";
        std::free(error);
        xcb_disconnect(x);

        const std::optional<int> status = test_wait::UntilExited(child, 60);
        if (!status) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            FAIL() << "the program stayed alive without its window";
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    }
}

}  // namespace
