// The system resolver, for real. The binary runs inside network and mount
// namespaces of its own (scripts/netns-run): nothing but loopback, and the
// hosts file and resolver configuration of tests/support/etc in place of the
// machine's, so "localhost" is 127.0.0.1 on every machine and no query can
// leave it; elsewhere every test skips.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/user/User.h"
#include "platform/winsock/Winsock.h"

namespace {

using namespace winsock;

class SystemResolver : public ::testing::Test {};

// The entry's first address as text, or what is missing instead.
std::string First(const hostent* host) {
    if (!host) return "<no entry>";
    if (!host->h_addr_list || !host->h_addr_list[0]) return "<no address>";
    std::uint32_t address;
    std::memcpy(&address, host->h_addr_list[0], 4);
    return inet_ntoa(in_addr{address});
}

TEST_F(SystemResolver, Localhost_ResolvesTo127001FromTheHostsFile) {
    hostent* host = gethostbyname("localhost");
    ASSERT_NE(host, nullptr) << "error " << WSAGetLastError();
    EXPECT_STREQ(host->h_name, "localhost");
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    ASSERT_NE(host->h_addr_list[0], nullptr);
    EXPECT_EQ(First(host), "127.0.0.1");
}

TEST_F(SystemResolver, InvalidName_FailsWithALookupError) {
    WSASetLastError(0);
    EXPECT_EQ(gethostbyname("nonexistent.invalid"), nullptr);
    // With no DNS server reachable the C library reports a temporary failure;
    // with one it would be "not found". Both are lookup failures the user
    // sees as an unknown host; anything else is a mapping fault.
    const int error = WSAGetLastError();
    EXPECT_TRUE(error == WSAHOST_NOT_FOUND || error == WSATRY_AGAIN) << "error " << error;
}

TEST_F(SystemResolver, EmptyName_NotFound) { EXPECT_EQ(SystemResolve("").error, WSAHOST_NOT_FOUND); }

TEST_F(SystemResolver, DottedText_ResolvesToItself) {
    const Resolution r = SystemResolve("10.1");
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.addresses.size(), 1u) << "each address must be listed once";
    EXPECT_STREQ(inet_ntoa(in_addr{r.addresses[0]}), "10.0.0.1");
}

constexpr UINT kDone = user::WM_USER + 2;
const char kInstance = 0;
user::MSG g_done{};

user::LRESULT Proc(user::HWND window, UINT msg, user::WPARAM wParam, user::LPARAM lParam) {
    if (msg == kDone) g_done = user::MSG{window, msg, wParam, lParam};
    return user::DefWindowProc(window, msg, wParam, lParam);
}

TEST_F(SystemResolver, AsyncLocalhost_CompletesWithTheEntry) {
    const user::WNDCLASS record{0,       &Proc,   0,       0,       &kInstance,
                                nullptr, nullptr, nullptr, nullptr, "SystemResolverTest"};
    user::WNDCLASS existing{};
    if (!user::GetClassInfo(&kInstance, "SystemResolverTest", &existing)) {
        ASSERT_NE(user::RegisterClass(&record), 0);
    }
    const user::HWND window = user::CreateWindowEx(0, "SystemResolverTest", "", user::WS_POPUP, 0, 0, 0, 0, 0,
                                                   nullptr, &kInstance, nullptr);
    ASSERT_NE(window, 0u);
    alignas(hostent) char buffer[1025] = {};
    const HANDLE task = WSAAsyncGetHostByName(window, kDone, "localhost", buffer, sizeof buffer);
    ASSERT_NE(task, 0);
    ASSERT_TRUE(WaitForAsyncLookupsIdle(10000));
    EXPECT_EQ(user::DispatchPendingMessages(), 1);
    EXPECT_EQ(g_done.wParam, static_cast<user::WPARAM>(task));
    // A failed lookup leaves the buffer unwritten: nothing in it to read.
    ASSERT_EQ(WSAGETASYNCERROR(g_done.lParam), 0) << "the lookup of localhost failed";
    EXPECT_EQ(First(reinterpret_cast<const hostent*>(buffer)), "127.0.0.1");
    user::DestroyWindow(window);
}

}  // namespace
