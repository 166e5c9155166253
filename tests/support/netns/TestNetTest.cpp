// The safety check and the clean-up of the test-host helper: if either
// fails, later tests could send from the wrong namespace or trip over
// what an earlier test left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/support/netns/TestNet.h"

namespace testnet {
namespace {

std::string NamespaceOf(pid_t pid) {
    char buffer[128];
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/ns/net";
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

TEST(TestNet, ForeignInterface_MakesItRefuse) {
    TestNet net;
    // A veth pair that no TestNet registered stands for any interface that
    // could lead off the machine.
    net.Ip(nullptr, {"link", "add", "foreign0", "type", "veth", "peer", "name", "foreign1"});
    EXPECT_NE(IsolationProblem().find("foreign"), std::string::npos);
    EXPECT_THROW(TestNet second, std::runtime_error);
    EXPECT_THROW(net.AddHost("h"), std::runtime_error);
    net.Ip(nullptr, {"link", "del", "foreign0"});
    EXPECT_EQ(IsolationProblem(), "");
}

TEST(TestNet, OwnLinks_AreAllowedOnlyToTheirMaker) {
    TestNet net;
    TestNet::Host& h = net.AddHost("h");
    const auto [here, there] = net.Link(nullptr, "192.0.2.1/24", &h, "192.0.2.2/24");
    EXPECT_NO_THROW(net.CheckIsolated());
    EXPECT_EQ(IsolationProblem({here}), "");
    EXPECT_NE(IsolationProblem(), "");  // someone else's TestNet would refuse
}

std::string ReadFile(const char* path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

TEST(TestNet, Teardown_ReturnsToTheOriginalNamespaceAndKillsHosts) {
    const std::string before = NamespaceOf(::gettid());
    pid_t hostPid = -1;
    {
        TestNet net;
        EXPECT_NE(NamespaceOf(::gettid()), before);  // a fresh one for the test
        TestNet::Host& h = net.AddHost("h");
        hostPid = h.Pid();
        net.Link(nullptr, "192.0.2.1/24", &h, "192.0.2.2/24");
    }
    EXPECT_EQ(NamespaceOf(::gettid()), before);
    EXPECT_EQ(IsolationProblem(), "");
    EXPECT_EQ(::kill(hostPid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(TestNet, Settings_DoNotLeakIntoTheNextTestNet) {
    std::string fresh;
    {
        TestNet net;
        fresh = ReadFile("/proc/sys/net/ipv4/ip_default_ttl");
        net.Sysctl(nullptr, "net.ipv4.ip_default_ttl", "99");
        ASSERT_EQ(ReadFile("/proc/sys/net/ipv4/ip_default_ttl"), "99");
    }
    TestNet next;
    EXPECT_EQ(ReadFile("/proc/sys/net/ipv4/ip_default_ttl"), fresh);
}

TEST(TestNet, DatagramIcmp_IsAllowedOrRefusedAsAsked) {
    // AllowDatagramIcmp checks with a real socket and throws when the
    // namespace does not do as asked.
    TestNet net;
    EXPECT_NO_THROW(net.AllowDatagramIcmp(false));  // a fresh namespace allows nobody
    EXPECT_NO_THROW(net.AllowDatagramIcmp(true));
    TestNet inner;
    EXPECT_NO_THROW(inner.AllowDatagramIcmp(false));
}

TEST(TestNet, Host_IsItsOwnNamespaceWithItsAddress) {
    TestNet net;
    TestNet::Host& a = net.AddHost("a");
    TestNet::Host& b = net.AddHost("b");
    net.Link(&a, "198.51.100.1/24", &b, "198.51.100.2/24");
    EXPECT_NE(NamespaceOf(a.Pid()), NamespaceOf(::getpid()));
    EXPECT_NE(NamespaceOf(a.Pid()), NamespaceOf(b.Pid()));
    EXPECT_NE(net.Run(&b, {"ip", "-br", "addr"}).find("198.51.100.2/24"), std::string::npos);
    // A link between two hosts leaves this namespace untouched.
    EXPECT_EQ(IsolationProblem(), "");
}

TEST(TestNet, Host_HoldsNoDescriptorOfOurs) {
    // A socket open before the host is made must close when we close it.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    TestNet net;
    TestNet::Host& h = net.AddHost("h");
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string dir = "/proc/" + std::to_string(h.Pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        ADD_FAILURE() << "the host holds descriptor " << entry.path().filename();
}

TEST(TestNet, FailingCommand_ThrowsWithItsOutput) {
    TestNet net;
    try {
        net.Ip(nullptr, {"link", "set", "no-such-link", "up"});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-link"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace testnet
