// Asynchronous lookups against a resolver whose answers and timing the test
// controls.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/User.h"
#include "platform/winsock/Winsock.h"
#include "tests/platform/winsock/Addresses.h"
#include "tests/platform/winsock/GateResolver.h"
#include "tests/support/PumpUntil.h"

namespace {

using namespace winsock;

// Numbered above WM_USER, so it cannot be mistaken for one of the window's system messages.
// CompletionProc records this message and no other.
constexpr UINT kDone = user::WM_USER + 2;
// Filler laid over a buffer before a lookup starts. A byte that no longer holds it afterwards was
// written.
constexpr char kSentinel = 0x5A;
// Only the address matters: it is the instance under which the window class is registered and its
// windows are created.
const char kInstance = 0;

// Completion messages, as the window procedure received them (on the test
// thread).
std::vector<user::MSG> g_completions;

// Runs when the test dispatches, not when the lookup thread posts, so a completion is counted only
// after pumping. That also means g_completions is touched by the test thread alone and needs no
// lock.
user::LRESULT CompletionProc(user::HWND window, UINT msg, user::WPARAM wParam, user::LPARAM lParam) {
    if (msg == kDone) g_completions.push_back(user::MSG{window, msg, wParam, lParam});
    return user::DefWindowProc(window, msg, wParam, lParam);
}

// Makes a window of zero size whose only use is to receive completions. Returns 0 if the class
// could not be registered, which SetUp reports as a failure.
user::HWND CreateCompletionWindow() {
    // The static initializer runs once per process, because several tests create windows of this
    // one class and a second registration of the same name would be refused.
    static const bool registered = [] {
        const user::WNDCLASS record{0,       &CompletionProc, 0,       0,       &kInstance,
                                    nullptr, nullptr,         nullptr, nullptr, "Completions"};
        return user::RegisterClass(&record) != 0;
    }();
    if (!registered) return 0;
    return user::CreateWindowEx(0, "Completions", "", user::WS_POPUP, 0, 0, 0, 0, 0, nullptr, &kInstance,
                                nullptr);
}

// The first address of the entry at the start of `buffer`, read with memcpy.
std::string FirstAddress(const char* buffer) {
    // The copied hostent still points into `buffer`, so the list slot and then the four address
    // bytes are fetched from there. Nothing is checked for null: the entry must be complete and
    // hold at least one address.
    hostent host;
    std::memcpy(&host, buffer, sizeof host);
    char* first;
    std::memcpy(&first, host.h_addr_list, sizeof first);
    std::uint32_t address;
    std::memcpy(&address, first, 4);
    return Dotted(address);
}

// True while the first `size` bytes still hold the filler; a size of 0 is trivially true. The
// caller must have filled the buffer with kSentinel beforehand.
bool Untouched(const char* buffer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (buffer[i] != kSentinel) return false;
    return true;
}

// Builds a successful answer. The error field keeps its default, which the tests count on to mean
// success, so failing answers are built by hand instead.
Resolution Answer(const std::string& name, std::vector<std::uint32_t> addresses,
                  std::vector<std::string> aliases = {}) {
    Resolution r;
    r.name = name;
    r.aliases = std::move(aliases);
    r.addresses = std::move(addresses);
    return r;
}

// Gives each test a scripted resolver, a window and an empty list of completions. A test starts a
// lookup, a lookup thread asks resolver_, and the completion reaches g_completions once the test
// pumps. TearDown waits for the threads, so that no lookup of one test can run on into the next.
class AsyncLookup : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is a global and outlives the fixture, so completions of the previous test would
        // otherwise be counted here.
        g_completions.clear();
        window_ = CreateCompletionWindow();
        ASSERT_NE(window_, 0u);
    }
    void TearDown() override {
        // The gate must open before the wait. A test that ended early may have left it closed, and
        // lookups held inside the resolver would keep the wait from succeeding.
        resolver_.Open();
        EXPECT_TRUE(WaitForAsyncLookupsIdle(10000)) << "a lookup thread never finished";
        // The window goes only after the lookups are idle, so that none of them posts to a
        // destroyed window. The dispatch afterwards empties the queue for the next test.
        user::DestroyWindow(window_);
        user::DispatchPendingMessages();
    }

    // Dispatches until `n` completions have arrived in all; false after 10 s.
    bool PumpUntil(std::size_t n) {
        // The count is of the whole list, not of new arrivals, so loops over cases clear
        // g_completions first. The leading :: is needed because this member hides the free
        // function of the same name.
        return ::PumpUntil([n] { return g_completions.size() >= n; }, 10000);
    }

    // Lets every lookup thread finish, then dispatches whatever they posted.
    void SettleAndPump() {
        // The order matters: once the lookups are idle their messages are already queued, so one
        // dispatch is enough to bring in a surplus completion that PumpUntil would have returned
        // too early to see.
        ASSERT_TRUE(WaitForAsyncLookupsIdle(10000));
        user::DispatchPendingMessages();
    }

    // Built anew for each test, so Entered and MostInsideAtOnce start from 0. It is destroyed
    // after TearDown, when no lookup is left that could still need the scripted answers.
    GateResolver resolver_;
    user::HWND window_ = 0;
};

// Follows one successful lookup from start to message: the handle comes back in wParam, the error
// and the needed length in lParam, and the entry lies in the caller's buffer.
TEST_F(AsyncLookup, Completion_CarriesHandleNeededLengthAndTheEntry) {
    const Resolution entry = Answer("host.test", {Addr(10, 0, 0, 7), Addr(10, 0, 0, 8)}, {"alias.test"});
    resolver_.Answer("host.test", entry);
    alignas(hostent) char buffer[1025];
    std::memset(buffer, kSentinel, sizeof buffer);

    const HANDLE task = WSAAsyncGetHostByName(window_, kDone, "host.test", buffer, sizeof buffer);
    ASSERT_NE(task, 0);
    ASSERT_TRUE(PumpUntil(1));
    // A reference into the vector, valid only until another completion is appended. Its uses
    // therefore all come before SettleAndPump dispatches again.
    const user::MSG& done = g_completions[0];
    EXPECT_EQ(done.hwnd, window_);
    EXPECT_EQ(done.wParam, static_cast<user::WPARAM>(task));
    EXPECT_EQ(WSAGETASYNCERROR(done.lParam), 0);
    // A length of 0 makes WriteHostEntry report the need without writing, so the finished entry
    // survives this call. It is given the same buffer because the need can depend on the
    // alignment.
    EXPECT_EQ(WSAGETASYNCBUFLEN(done.lParam), WriteHostEntry(entry, buffer, 0));

    const auto* host = reinterpret_cast<const hostent*>(buffer);
    EXPECT_STREQ(host->h_name, "host.test");
    EXPECT_STREQ(host->h_aliases[0], "alias.test");
    EXPECT_EQ(host->h_aliases[1], nullptr);
    EXPECT_EQ(FirstAddress(buffer), "10.0.0.7");
    std::uint32_t second;
    std::memcpy(&second, host->h_addr_list[1], 4);
    EXPECT_EQ(Dotted(second), "10.0.0.8");
    EXPECT_EQ(host->h_addr_list[2], nullptr);
    // Taken from the message rather than computed, so the check below also proves that the
    // reported length covers everything that was written.
    const int needed = WSAGETASYNCBUFLEN(done.lParam);
    EXPECT_TRUE(Untouched(buffer + needed, sizeof buffer - needed)) << "wrote past the entry";

    // PumpUntil stops at the first completion; a second one for the same lookup would show up only
    // now.
    SettleAndPump();
    EXPECT_EQ(g_completions.size(), 1u) << "more than one message for one lookup";
}

// A failed lookup still starts and returns a handle; the failure is told by the message, with a
// needed length of 0. Even an empty name goes this way, although it never gets as far as the
// resolver.
TEST_F(AsyncLookup, FailedLookup_ErrorInMessageAndBufferUntouched) {
    struct Case {
        const char* why;
        const char* name;
        int error;  // scripted resolver error; -1 leaves the name unscripted
        int expected;
        bool reachesResolver;
    };
    const Case cases[] = {
        {"unknown name", "nosuch.test", -1, WSAHOST_NOT_FOUND, true},
        {"temporary failure", "flaky.test", WSATRY_AGAIN, WSATRY_AGAIN, true},
        {"answer without an address", "noaddr.test", 0, WSANO_DATA, true},
        {"empty name: a failed lookup, no resolver call", "", -1, WSAHOST_NOT_FOUND, false},
    };
    for (const Case& c : cases) {
        g_completions.clear();
        // Names with -1 stay unscripted, and GateResolver answers those with WSAHOST_NOT_FOUND by
        // itself. An error of 0 scripts a success with no addresses, which has to surface as
        // WSANO_DATA.
        if (c.error >= 0) {
            Resolution r;
            r.error = c.error;
            resolver_.Answer(c.name, r);
        }
        // The count runs on over the cases, so each case looks at the difference: 1 if the
        // resolver was asked, 0 for the empty name.
        const int enteredBefore = resolver_.Entered();
        alignas(hostent) char buffer[1025];
        std::memset(buffer, kSentinel, sizeof buffer);
        const HANDLE task = WSAAsyncGetHostByName(window_, kDone, c.name, buffer, sizeof buffer);
        ASSERT_NE(task, 0) << c.why;
        ASSERT_TRUE(PumpUntil(1)) << c.why;
        EXPECT_EQ(g_completions[0].wParam, static_cast<user::WPARAM>(task)) << c.why;
        EXPECT_EQ(WSAGETASYNCERROR(g_completions[0].lParam), c.expected) << c.why;
        EXPECT_EQ(WSAGETASYNCBUFLEN(g_completions[0].lParam), 0) << c.why;
        EXPECT_TRUE(Untouched(buffer, sizeof buffer)) << c.why << ": a failed lookup wrote";
        EXPECT_EQ(resolver_.Entered() - enteredBefore, c.reachesResolver ? 1 : 0) << c.why;
        SettleAndPump();
        EXPECT_EQ(g_completions.size(), 1u) << c.why;
    }
}

// The entry is delivered whole or not at all, and the needed length is reported in both outcomes,
// so that a caller can try again with a buffer large enough.
TEST_F(AsyncLookup, EntryVersusBufferLength_ENOBUFSWritesNothing) {
    const Resolution entry = Answer("big.test", {Addr(10, 9, 9, 9)}, {"one", "two", "three"});
    resolver_.Answer("big.test", entry);
    alignas(hostent) char buffer[512];
    // Measured on the buffer the cases go on to use, so its alignment is accounted for and needed
    // - 1 is really one byte short.
    const int needed = WriteHostEntry(entry, buffer, 0);
    struct Case {
        const char* why;
        int length;
        int expected;
    };
    const Case cases[] = {
        {"a tiny buffer", 16, WSAENOBUFS},
        {"one byte short", needed - 1, WSAENOBUFS},
        {"an exact fit", needed, 0},
    };
    for (const Case& c : cases) {
        g_completions.clear();
        std::memset(buffer, kSentinel, sizeof buffer);
        const HANDLE task = WSAAsyncGetHostByName(window_, kDone, "big.test", buffer, c.length);
        ASSERT_NE(task, 0) << c.why;
        ASSERT_TRUE(PumpUntil(1)) << c.why;
        EXPECT_EQ(WSAGETASYNCERROR(g_completions[0].lParam), c.expected) << c.why;
        EXPECT_EQ(WSAGETASYNCBUFLEN(g_completions[0].lParam), needed)
            << c.why << ": the needed length tells the caller what to offer";
        if (c.expected == WSAENOBUFS) {
            // The whole array is checked, not just the length offered: with a length of 16, a
            // write at byte 20 would be a fault as well.
            EXPECT_TRUE(Untouched(buffer, sizeof buffer)) << c.why;
        } else {
            EXPECT_EQ(FirstAddress(buffer), "10.9.9.9") << c.why;
            EXPECT_TRUE(Untouched(buffer + needed, sizeof buffer - needed)) << c.why;
        }
    }
}

// Cancels a lookup that is held inside the resolver, then lets its answer come back. Neither the
// message nor the buffer may show any trace of it.
TEST_F(AsyncLookup, CancelWhilePending_NeverWritesNorPosts) {
    resolver_.Answer("slow.test", Answer("slow.test", {Addr(10, 0, 0, 1)}));
    resolver_.Close();
    alignas(hostent) char buffer[1025];
    std::memset(buffer, kSentinel, sizeof buffer);
    const HANDLE task = WSAAsyncGetHostByName(window_, kDone, "slow.test", buffer, sizeof buffer);
    ASSERT_NE(task, 0) << "a held resolver must not hold up the caller";
    // Without this wait the cancel might catch the lookup before it reached the resolver, which is
    // a different case.
    ASSERT_TRUE(resolver_.WaitForEntered(1));

    EXPECT_EQ(WSACancelAsyncRequest(task), 0);
    resolver_.Open();  // the answer now comes back, to nobody
    SettleAndPump();
    // Gives a message that was posted late one more chance to turn up before the list is judged
    // empty.
    user::WaitForMessage(50);
    user::DispatchPendingMessages();
    EXPECT_TRUE(g_completions.empty()) << "a cancelled lookup posted its message";
    EXPECT_TRUE(Untouched(buffer, sizeof buffer)) << "a cancelled lookup wrote its buffer";
    WSASetLastError(0);
    // A cancelled handle is forgotten, so it is refused as unknown with WSAEINVAL. A completed one
    // is refused with WSAEALREADY, as the next test shows.
    EXPECT_NE(WSACancelAsyncRequest(task), 0) << "a cancelled lookup was cancelled again";
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
}

// Once a lookup has completed, a cancel comes too late: it is refused, and the result stays
// deliverable. The answer is the same before and after the message has been dispatched.
TEST_F(AsyncLookup, CancelAfterCompletion_RefusedWithEALREADYAndMessageStillArrives) {
    resolver_.Answer("quick.test", Answer("quick.test", {Addr(10, 0, 0, 2)}));
    alignas(hostent) char buffer[1025];
    const HANDLE task = WSAAsyncGetHostByName(window_, kDone, "quick.test", buffer, sizeof buffer);
    ASSERT_NE(task, 0);
    // Completed, message queued but not yet dispatched.
    ASSERT_TRUE(WaitForAsyncLookupsIdle(10000));
    WSASetLastError(0);
    EXPECT_NE(WSACancelAsyncRequest(task), 0);
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
    ASSERT_TRUE(PumpUntil(1)) << "a refused cancel must not lose the queued completion";
    EXPECT_EQ(g_completions[0].wParam, static_cast<user::WPARAM>(task));
    EXPECT_EQ(FirstAddress(buffer), "10.0.0.2");
    // And after delivery.
    WSASetLastError(0);
    // The handle is still recognised as a finished lookup after its message was delivered, hence
    // WSAEALREADY and not WSAEINVAL.
    EXPECT_NE(WSACancelAsyncRequest(task), 0);
    EXPECT_EQ(WSAGetLastError(), WSAEALREADY);
}

// No lookup is started here, so none of these values can be a live or finished handle of this
// test: zero, a negative number, the largest int and an arbitrary one.
TEST_F(AsyncLookup, CancelOfUnknownHandle_RefusedWithEINVAL) {
    const HANDLE handles[] = {0, -1, INT32_MAX, 0x7654321};
    for (const HANDLE h : handles) {
        WSASetLastError(0);
        EXPECT_NE(WSACancelAsyncRequest(h), 0) << h;
        EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << h;
    }
}

// Bad arguments are refused at the call itself: the handle is 0 and the reason is in the last
// error. This differs from a failed lookup, which returns a handle and reports by message.
TEST_F(AsyncLookup, Start_BadArguments_RefusedWithoutLookupOrMessage) {
    // Created and destroyed on purpose, to have a handle that once named a real window and no
    // longer does.
    const user::HWND dead = CreateCompletionWindow();
    ASSERT_TRUE(user::DestroyWindow(dead));
    alignas(hostent) char buffer[64];
    struct Case {
        const char* why;
        user::HWND window;
        const char* name;
        char* buffer;
        int length;
        int expected;
    };
    const Case cases[] = {
        {"null window", 0, "x.test", buffer, 64, WSAEINVAL},
        {"destroyed window", dead, "x.test", buffer, 64, WSAEINVAL},
        {"null name", window_, nullptr, buffer, 64, WSAEFAULT},
        {"null buffer", window_, "x.test", nullptr, 64, WSAEFAULT},
        {"negative length", window_, "x.test", buffer, -1, WSAEFAULT},
    };
    for (const Case& c : cases) {
        WSASetLastError(0);
        EXPECT_EQ(WSAAsyncGetHostByName(c.window, kDone, c.name, c.buffer, c.length), 0) << c.why;
        EXPECT_EQ(WSAGetLastError(), c.expected) << c.why;
    }
    // A refused call that had started a lookup all the same would betray itself here, by an entry
    // into the resolver or by a message.
    SettleAndPump();
    EXPECT_EQ(resolver_.Entered(), 0);
    EXPECT_TRUE(g_completions.empty());
}

// A burst far larger than the thread bound: the resolver never sees more than
// the bound at once, and every lookup still ends exactly once with its own
// answer in its own buffer.
TEST_F(AsyncLookup, ManyLookupsAtOnce_EachEndsOnceWithItsOwnEntry_ThreadsBounded) {
    constexpr int kLookups = 300;
    std::vector<std::string> names;
    for (int i = 0; i < kLookups; ++i) {
        names.push_back("h" + std::to_string(i) + ".test");
        resolver_.Answer(names.back(), Answer(names.back(), {Addr(10, i / 256, i % 256, 1)}));
    }
    // Aligned like hostent so that no padding is needed at the front of an element, wherever it
    // lies in the vector.
    struct alignas(hostent) Buffer {
        char bytes[256];
    };
    std::vector<Buffer> buffers(kLookups);
    // Closed before the first start, so that lookups pile up inside the resolver and the number of
    // threads can be read off.
    resolver_.Close();
    std::map<HANDLE, int> byHandle;
    for (int i = 0; i < kLookups; ++i) {
        const HANDLE task = WSAAsyncGetHostByName(window_, kDone, names[i].c_str(), buffers[i].bytes,
                                                  sizeof buffers[i].bytes);
        ASSERT_NE(task, 0) << i;
        EXPECT_TRUE(byHandle.emplace(task, i).second) << "handle " << task << " given twice";
    }
    ASSERT_TRUE(resolver_.WaitForEntered(kMaxLookupThreads));
    // What is looked for is a lookup that does not start: nothing marks it,
    // so the bound is given a while in which a thread too many would enter.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // With the gate closed a lookup that entered cannot leave, so the number entered is also the
    // number inside. The other starts have to be waiting in the queue.
    EXPECT_EQ(resolver_.Entered(), kMaxLookupThreads)
        << "more lookups ran at once than the thread bound allows";
    resolver_.Open();

    ASSERT_TRUE(PumpUntil(kLookups));
    SettleAndPump();
    ASSERT_EQ(g_completions.size(), static_cast<std::size_t>(kLookups));
    std::set<HANDLE> seen;
    for (const user::MSG& m : g_completions) {
        const auto handle = static_cast<HANDLE>(m.wParam);
        ASSERT_TRUE(byHandle.count(handle)) << "message for unknown handle " << handle;
        EXPECT_TRUE(seen.insert(handle).second) << "two messages for handle " << handle;
        EXPECT_EQ(WSAGETASYNCERROR(m.lParam), 0);
        // The handle leads back to the index, and the index to both the buffer and the address
        // expected in it. Completions may therefore arrive in any order.
        const int i = byHandle[handle];
        EXPECT_EQ(FirstAddress(buffers[i].bytes), Dotted(Addr(10, i / 256, i % 256, 1)))
            << "lookup " << i << " got another lookup's entry";
    }
    EXPECT_LE(resolver_.MostInsideAtOnce(), kMaxLookupThreads);
    EXPECT_GT(resolver_.MostInsideAtOnce(), 1) << "lookups did not run in parallel";
}

// Fills the table of pending lookups behind a closed gate, checks that one more is refused, then
// cancels them all and checks that there is room again.
TEST_F(AsyncLookup, PendingLimit_FurtherStartsRefusedWithENOBUFS) {
    resolver_.Close();
    std::vector<HANDLE> tasks;
    // One block cut into slices of 64 bytes, so that each pending lookup has a buffer to itself.
    std::vector<char> buffers(static_cast<std::size_t>(kMaxPendingLookups) * 64);
    for (int i = 0; i < kMaxPendingLookups; ++i) {
        const HANDLE task = WSAAsyncGetHostByName(window_, kDone, "held.test", buffers.data() + i * 64, 64);
        ASSERT_NE(task, 0) << i;
        tasks.push_back(task);
    }
    WSASetLastError(0);
    EXPECT_EQ(WSAAsyncGetHostByName(window_, kDone, "held.test", buffers.data(), 64), 0);
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
    for (const HANDLE task : tasks) EXPECT_EQ(WSACancelAsyncRequest(task), 0);
    // With the queue cancelled there is room again.
    resolver_.Open();
    const HANDLE again = WSAAsyncGetHostByName(window_, kDone, "held.test", buffers.data(), 64);
    EXPECT_NE(again, 0);
    // The name has no scripted answer, so this lookup fails with an error, but a failure completes
    // with a message too, and the message is all that is needed here.
    ASSERT_TRUE(PumpUntil(1));
    SettleAndPump();
    EXPECT_EQ(g_completions.size(), 1u) << "a cancelled lookup posted";
    EXPECT_EQ(g_completions[0].wParam, static_cast<user::WPARAM>(again));
    // Up to kMaxLookupThreads lookups may have entered before they were cancelled, and the one
    // started afterwards adds 1. A higher count means that a cancelled lookup was taken from the
    // queue.
    EXPECT_LE(resolver_.Entered(), kMaxLookupThreads + 1)
        << "lookups cancelled while queued still reached the resolver";
}

// The caller frees its buffer as soon as the cancel returns, once for a
// lookup inside the resolver and once for one still queued behind a full set
// of lookup threads. Under the address sanitizer any later write is caught.
TEST_F(AsyncLookup, BufferFreedRightAfterCancel_NeverTouchedAgain) {
    resolver_.Answer("gone.test", Answer("gone.test", {Addr(10, 0, 0, 3)}));
    resolver_.Close();
    std::vector<HANDLE> blockers;
    std::vector<std::unique_ptr<char[]>> blockerBuffers;
    auto running = std::make_unique<char[]>(1025);
    const HANDLE inside = WSAAsyncGetHostByName(window_, kDone, "gone.test", running.get(), 1025);
    ASSERT_NE(inside, 0);
    // Starts at 1 because `inside` already occupies a thread; together they fill exactly
    // kMaxLookupThreads.
    for (int i = 1; i < kMaxLookupThreads; ++i) {
        blockerBuffers.push_back(std::make_unique<char[]>(1025));
        blockers.push_back(
            WSAAsyncGetHostByName(window_, kDone, "gone.test", blockerBuffers.back().get(), 1025));
        ASSERT_NE(blockers.back(), 0);
    }
    // Only when all the threads are held in the resolver is it certain that the next lookup is
    // queued and not running.
    ASSERT_TRUE(resolver_.WaitForEntered(kMaxLookupThreads));
    auto queued = std::make_unique<char[]>(1025);
    const HANDLE waiting = WSAAsyncGetHostByName(window_, kDone, "gone.test", queued.get(), 1025);
    ASSERT_NE(waiting, 0);

    // Nothing may come between a cancel and the release of its buffer: from the moment the cancel
    // returns, the memory belongs to the caller again.
    ASSERT_EQ(WSACancelAsyncRequest(inside), 0);
    running.reset();
    ASSERT_EQ(WSACancelAsyncRequest(waiting), 0);
    queued.reset();
    for (const HANDLE h : blockers) ASSERT_EQ(WSACancelAsyncRequest(h), 0);
    blockerBuffers.clear();

    // The held lookups now return with an answer whose buffers are gone, and they have to drop it.
    resolver_.Open();
    SettleAndPump();
    EXPECT_TRUE(g_completions.empty());
    EXPECT_EQ(resolver_.Entered(), kMaxLookupThreads) << "the lookup cancelled while queued still ran";
}

// The process must be able to end while a lookup is stuck in the resolver,
// and while one wakes up during the exit itself. Each runs in a child
// process; an alarm turns a hang into a failure. The resolvers are kept for
// the life of the child, as a program's would be.
std::shared_ptr<GateResolver>* g_neverOpens = nullptr;

// The resolver is allocated and never deleted because its destructor opens the gate, which would
// release the very lookup that must stay stuck. Exit code 3 means that the lookup did not start, 4
// that it never entered; only 0 passes.
TEST(AsyncLookupExit, StuckResolver_DoesNotBlockExit) {
    // This style runs the child as a fresh start of the test binary, so it does not inherit a copy
    // of a process whose other threads are missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            g_neverOpens = new std::shared_ptr<GateResolver>(std::make_shared<GateResolver>());
            GateResolver* never = g_neverOpens->get();
            never->Close();
            const user::HWND window = CreateCompletionWindow();
            alignas(hostent) static char buffer[1025];
            if (WSAAsyncGetHostByName(window, kDone, "stuck.test", buffer, sizeof buffer) == 0) std::exit(3);
            if (!never->WaitForEntered(1)) std::exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A global because the exit handler has to reach it, and a lambda given to std::atexit cannot
// capture anything.
std::shared_ptr<GateResolver>* g_wakeAtExit = nullptr;

// Holds lookups in the resolver until the process is already exiting, then lets them go. Exit
// handlers run in reverse order of registration, so the one registered last opens the gate first.
TEST(AsyncLookupExit, ResolverReturningDuringExit_DoesNotCrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(20);
            g_wakeAtExit = new std::shared_ptr<GateResolver>(std::make_shared<GateResolver>());
            (*g_wakeAtExit)->Answer("late.test", Answer("late.test", {Addr(10, 0, 0, 4)}));
            (*g_wakeAtExit)->Close();
            const user::HWND window = CreateCompletionWindow();
            alignas(hostent) static char buffer[1025];
            for (int i = 0; i < kMaxLookupThreads * 2; ++i) {
                // Twice the thread bound: one half waits inside the resolver and the other in the
                // queue, so the exit meets lookups that are waking up as well as lookups yet to
                // start.
                if (WSAAsyncGetHostByName(window, kDone, "late.test", buffer, sizeof buffer) == 0)
                    std::exit(3);
            }
            if (!(*g_wakeAtExit)->WaitForEntered(kMaxLookupThreads)) std::exit(4);
            // Runs first among the exit steps: the lookups finish and post
            // while the rest of the process is being torn down.
            std::atexit([] { (*g_wakeAtExit)->Open(); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
