// Start-up where no ICMP socket can be had: the program shows the engine's
// message, explains in the box's details why, and ends without its window.
//
// Runs the real start-up in a child process that has given up root, inside
// the test's own network namespace (or, as a normal user, one of the child's
// own), where ping_group_range allows nobody.
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/icmp.h"
#include "frontend/Korvid.h"
#include "tests/support/netns/Unprivileged.h"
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
        // nobody:nogroup, with no capabilities.
        const std::string problem = testnet::BecomeUnprivileged(65534, 65534, false);
        if (!problem.empty()) {
            std::fprintf(stderr, "cannot become a user other than root here: %s\n", problem.c_str());
            ::_exit(kCannotDrop);
        }
        qAddPreRoutine(WatchDialogs);
        int argc = 1;
        char name[] = "korvid";
        char* argv[] = {name, nullptr};
        const int status = KorvidMain(argc, argv);
        Send(pipeFds[1], std::to_string(status));
        Send(pipeFds[1], std::to_string(g_dialogs ? g_dialogs->Seen().size() : 0));
        Send(pipeFds[1], g_dialogs && !g_dialogs->Seen().empty() ? g_dialogs->Seen()[0].text : "");
        Send(pipeFds[1], g_dialogs && !g_dialogs->Seen().empty() ? g_dialogs->Seen()[0].detail : "");
        Send(pipeFds[1], g_dialogs && !g_dialogs->Seen().empty() ? g_dialogs->Seen()[0].detailShown : "");
        Send(pipeFds[1], g_dialogs && !g_dialogs->Seen().empty() ? g_dialogs->Seen()[0].title : "");
        std::ifstream rangeFile("/proc/sys/net/ipv4/ping_group_range");
        long long low = 0, high = 0;
        rangeFile >> low >> high;
        Send(pipeFds[1], std::to_string(low) + " " + std::to_string(high));
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    const std::string status = Receive(pipeFds[0]);
    const std::string dialogs = Receive(pipeFds[0]);
    const std::string text = Receive(pipeFds[0]);
    const std::string detail = Receive(pipeFds[0]);
    const std::string shown = Receive(pipeFds[0]);  // of the details, without scrolling
    const std::string title = Receive(pipeFds[0]);
    const std::string range = Receive(pipeFds[0]);  // as the child read it
    ::close(pipeFds[0]);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    if (WEXITSTATUS(wstatus) == kCannotDrop) {
        // CI (VANTREL_REQUIRE_NETNS=1) must run every isolated case.
        const char* required = std::getenv("VANTREL_REQUIRE_NETNS");
        ASSERT_FALSE(required && std::string(required) == "1") << "cannot give up root here";
        GTEST_SKIP() << "cannot give up root here (see the message above)";
    }
    ASSERT_EQ(WEXITSTATUS(wstatus), 0);

    EXPECT_EQ(status, "1") << "start-up failed and the program ended";
    EXPECT_EQ(dialogs, "1");
    EXPECT_EQ(text, kNoPingHandleMessage) << "the message stays exactly the engine's";
    EXPECT_EQ(title, "Korvid") << "the box is titled with the program's name, not the binary's";
    EXPECT_NE(detail.find("your groups (65534)"), std::string::npos) << detail;
    if (range == "1 0") {
        EXPECT_NE(detail.find("net.ipv4.ping_group_range, now \"1 0\""), std::string::npos) << detail;
    } else {
        // A normal user's run: in the child's own user namespace, which maps
        // neither gid 0 nor gid 1, the kernel shows the range "1 0" with both
        // ends as the overflow gid, 65534, which is also how our group reads
        // there. The box can only quote what it is shown.
        EXPECT_EQ(range, "65534 65534");
        EXPECT_NE(detail.find("net.ipv4.ping_group_range \"65534 65534\""), std::string::npos) << detail;
    }
    EXPECT_NE(detail.find("does not have"), std::string::npos) << detail;
    EXPECT_NE(detail.find("setcap cap_net_raw+p "), std::string::npos) << detail;
    // The command that fixes it is in sight as soon as the details open.
    EXPECT_NE(shown.find("setcap cap_net_raw+p "), std::string::npos) << "shown without scrolling:\n"
                                                                      << shown;
}

}  // namespace
