// Start-up where no ICMP socket can be had: the program shows the engine's
// message, explains in the box's details why, and ends without its window.
//
// Runs the real start-up in a child process that has given up root, inside
// the test's own network namespace, where ping_group_range allows nobody.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>

#include "engine/icmp.h"
#include "frontend/Korvid.h"
#include "tests/support/vcl/VclTesting.h"

namespace {

vcl_testing::ModalDialogs* g_dialogs = nullptr;  // made as the application starts

void WatchDialogs() { g_dialogs = new vcl_testing::ModalDialogs(); }

// Writes `text` with its length in front.
void Send(int fd, const std::string& text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    if (::write(fd, &n, sizeof n) != sizeof n) ::_exit(3);
    if (::write(fd, text.data(), n) != static_cast<ssize_t>(n)) ::_exit(3);
}

std::string Receive(int fd) {
    std::uint32_t n = 0;
    if (::read(fd, &n, sizeof n) != sizeof n) return "<nothing>";
    std::string text(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, text.data() + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return text;
}

constexpr int kCannotDrop = 77;

TEST(Startup, NoIcmpSocketShowsTheMessageWithTheReasonAndEnds) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        // nobody:nogroup, with no supplementary groups and so no capabilities.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(kCannotDrop);
        qAddPreRoutine(WatchDialogs);
        int argc = 1;
        char name[] = "korvid";
        char* argv[] = {name, nullptr};
        const int status = KorvidMain(argc, argv);
        Send(pipeFds[1], std::to_string(status));
        Send(pipeFds[1], std::to_string(g_dialogs ? g_dialogs->Seen().size() : 0));
        Send(pipeFds[1], g_dialogs && !g_dialogs->Seen().empty() ? g_dialogs->Seen()[0].text : "");
        Send(pipeFds[1], g_dialogs && !g_dialogs->Seen().empty() ? g_dialogs->Seen()[0].detail : "");
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    const std::string status = Receive(pipeFds[0]);
    const std::string dialogs = Receive(pipeFds[0]);
    const std::string text = Receive(pipeFds[0]);
    const std::string detail = Receive(pipeFds[0]);
    ::close(pipeFds[0]);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    if (WEXITSTATUS(wstatus) == kCannotDrop) GTEST_SKIP() << "cannot give up root here";
    ASSERT_EQ(WEXITSTATUS(wstatus), 0);

    EXPECT_EQ(status, "1") << "start-up failed and the program ended";
    EXPECT_EQ(dialogs, "1");
    EXPECT_EQ(text, kNoPingHandleMessage) << "the message stays exactly the engine's";
    EXPECT_NE(detail.find("net.ipv4.ping_group_range, now \"1 0\""), std::string::npos) << detail;
    EXPECT_NE(detail.find("your groups (65534)"), std::string::npos) << detail;
    EXPECT_NE(detail.find("does not have"), std::string::npos) << detail;
    EXPECT_NE(detail.find("sudo setcap cap_net_raw+p "), std::string::npos) << detail;
}

}  // namespace
