/*
 * Exercises the window layer directly: registering classes, creating and destroying windows,
 * storing values in their extra bytes, and moving posted messages between threads. Where message
 * order matters, a test passes a Recorder to CreateRecording; RecordingProc finds it again through
 * slot 0 and logs what arrives, and the test compares that log with the expected sequence. Window
 * classes are registered once for the whole process, while the fixture clears the thread's queue
 * and the wake hook around each test. The threaded tests fix the order of events with joins,
 * promises and a wait for a sleeping thread.
 */
#include "platform/user/User.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "tests/support/WaitFor.h"

namespace {

using namespace user;

// Instances of our own, so these classes cannot collide with anyone's.
const char kInstanceA = 0;
// Only the addresses of these two objects matter: distinct objects have distinct addresses, so
// they serve as two different instance handles although both hold 0.
const char kInstanceB = 0;
const HINSTANCE kA = &kInstanceA;
const HINSTANCE kB = &kInstanceB;

// Messages from WM_USER upwards are private to the application, so the system gives this one no
// meaning of its own.
constexpr UINT kTestMsg = WM_USER + 7;

// What a recording window saw: every message, in order, on which thread.
struct Recorder {
    // Guards seen, threads and slotAtDestroy while the window procedure writes them. It is not
    // recursive, so it must not be held while a window call can re-enter the procedure.
    std::mutex mutex;
    std::vector<MSG> seen;
    std::vector<std::thread::id> threads;
    // RecordingProc's answer to WM_NCCREATE. The default 1 lets creation go on; 0 refuses the
    // window.
    LRESULT ncCreateResult = 1;
    // The answer to WM_CREATE: 0 accepts the window and -1 refuses it.
    LRESULT createResult = 0;
    // Slot 0 as the window procedure saw it during WM_DESTROY.
    LONG_PTR slotAtDestroy = -1;
    // Optional callback, run after the message has been recorded and with the mutex released, so
    // it may read seen.back() or call back into the window.
    std::function<void(HWND, UINT)> onMessage;

    // Returns just the message numbers, copied under the lock, so that a test can compare a whole
    // sequence with one expected list.
    std::vector<UINT> Messages() {
        std::lock_guard lock(mutex);
        std::vector<UINT> out;
        for (const MSG& m : seen) out.push_back(m.message);
        return out;
    }
};

// Stores the Recorder handed over as creation parameter in slot 0 at
// WM_NCCREATE, then records everything.
LRESULT RecordingProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is the first message a window gets, so the pointer is in place before anything
    // else has to be recorded. Slot 0 holds a raw pointer, which means the Recorder must outlive
    // its window.
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        SetWindowLong(window, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* recorder = reinterpret_cast<Recorder*>(GetWindowLong(window, 0));
    // With no Recorder in slot 0 there is nowhere to log to, so the message just gets default
    // handling.
    if (!recorder) return DefWindowProc(window, msg, wParam, lParam);
    {
        // The lock covers only this block. A callback that destroys the window re-enters this
        // procedure on the same thread, which would deadlock if the mutex were still held.
        std::lock_guard lock(recorder->mutex);
        recorder->seen.push_back(MSG{window, msg, wParam, lParam});
        recorder->threads.push_back(std::this_thread::get_id());
        if (msg == WM_DESTROY) recorder->slotAtDestroy = GetWindowLong(window, 0);
    }
    // Runs before the answer is chosen, so a callback may still change ncCreateResult or
    // createResult for the current message.
    if (recorder->onMessage) recorder->onMessage(window, msg);
    if (msg == WM_NCCREATE) return recorder->ncCreateResult;
    if (msg == WM_CREATE) return recorder->createResult;
    return DefWindowProc(window, msg, wParam, lParam);
}

// Fills the record by position: the second number is the count of extra bytes per window, and the
// last field is the class name. The name is passed on as a bare pointer, so its text must live at
// least until the record has been used.
WNDCLASS ClassRecord(const char* name, WNDPROC proc, int extraBytes, HINSTANCE instance = kA) {
    return WNDCLASS{0, proc, 0, extraBytes, instance, nullptr, nullptr, nullptr, nullptr, name};
}

// Registers the classes the tests share, once per process.
void EnsureClasses() {
    // The static initialiser runs once however many tests call this, because registering the same
    // names a second time would be refused. The result is kept, so a failed registration fails
    // each later test as well.
    static const bool done = [] {
        // Eight extra bytes give two slots, at indices 0 and 4. The six bytes of the last class
        // hold just one whole slot, at index 0, which the index tests rely on.
        const WNDCLASS recording = ClassRecord("Recording", &RecordingProc, 8);
        const WNDCLASS plain = ClassRecord("Plain", &DefWindowProc, 8);
        const WNDCLASS odd = ClassRecord("SixBytes", &DefWindowProc, 6);
        return RegisterClass(&recording) != 0 && RegisterClass(&plain) != 0 && RegisterClass(&odd) != 0;
    }();
    ASSERT_TRUE(done);
}

// Passes the Recorder's address as creation parameter, which is how it reaches RecordingProc
// during WM_NCCREATE. Returns 0 when the procedure refuses the window.
HWND CreateRecording(Recorder& recorder) {
    return CreateWindowEx(WS_EX_TOOLWINDOW, "Recording", "", WS_POPUP, 0, 0, 0, 0, 0, nullptr, kA, &recorder);
}

// Makes a window without a Recorder, for tests that look only at handles, slots or queues.
HWND CreatePlain(const char* className = "Plain") {
    return CreateWindowEx(0, className, "", WS_POPUP, 0, 0, 0, 0, 0, nullptr, kA, nullptr);
}

// Empties the calling thread's queue so one test's leftovers cannot reach
// the next.
void DrainQueue() {
    MSG msg;
    // Messages are removed but not dispatched, so no window procedure runs for them.
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    }
}

// Gives each test an empty queue and no wake hook at the start, and restores both at the end even
// if an assertion left the test early.
class UserTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureClasses();
        DrainQueue();
        SetQueueWakeHook({});
    }
    void TearDown() override {
        // A hook may refer to locals of the test that has just ended, so it is removed before
        // anything else is done.
        SetQueueWakeHook({});
        DrainQueue();
    }
};

// --- Classes -----------------------------------------------------------------

TEST_F(UserTest, RegisterClass_SameNameAnyCase_RefusedButOtherInstanceAccepted) {
    // Classes are never unregistered: a fresh name for every run of the test.
    static int run = 0;
    // A first run uses DupCheck0, a repeat in the same process DupCheck1, so the first
    // registration below can succeed each time.
    const std::string name = "DupCheck" + std::to_string(run++);
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    const WNDCLASS first = ClassRecord(name.c_str(), &DefWindowProc, 4);
    ASSERT_NE(RegisterClass(&first), 0);

    // Differs from the first record in procedure and extra bytes, so the lookup below can tell
    // whether the refused call overwrote anything: it must still find DefWindowProc and 4.
    const WNDCLASS again = ClassRecord(upper.c_str(), &RecordingProc, 0);
    kernel::SetLastError(0);
    EXPECT_EQ(RegisterClass(&again), 0);
    EXPECT_EQ(kernel::GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    // The table is keyed by instance too: another module may use the name.
    const WNDCLASS other = ClassRecord(name.c_str(), &RecordingProc, 8, kB);
    ASSERT_NE(RegisterClass(&other), 0);

    WNDCLASS info{};
    // Looks the class up in lower case, yet the name that comes back must have the spelling used
    // at registration.
    ASSERT_NE(GetClassInfo(kA, lower.c_str(), &info), 0);
    EXPECT_EQ(info.lpfnWndProc, &DefWindowProc);
    EXPECT_EQ(info.cbWndExtra, 4);
    EXPECT_EQ(std::string(info.lpszClassName), name);
    ASSERT_NE(GetClassInfo(kB, name.c_str(), &info), 0);
    EXPECT_EQ(info.lpfnWndProc, &RecordingProc);
    EXPECT_EQ(info.cbWndExtra, 8);
}

TEST_F(UserTest, GetClassInfo_UnregisteredOrOtherInstance_ZeroWith1411) {
    WNDCLASS info{};
    kernel::SetLastError(0);
    EXPECT_EQ(GetClassInfo(kA, "NeverRegistered", &info), 0);
    EXPECT_EQ(kernel::GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    // "Plain" is registered for instance A only.
    EXPECT_EQ(GetClassInfo(kB, "Plain", &info), 0);
    // A null instance is a key like any other here, not a wildcard that matches classes of all
    // instances.
    EXPECT_EQ(GetClassInfo(nullptr, "Plain", &info), 0);
}

TEST_F(UserTest, RegisterClass_UnusableRecord_RefusedWith87) {
    struct Case {
        const char* why;
        WNDCLASS record;
    };
    const Case cases[] = {
        {"no window procedure", ClassRecord("BadNoProc", nullptr, 0)},
        {"no class name", ClassRecord(nullptr, &DefWindowProc, 0)},
        {"empty class name", ClassRecord("", &DefWindowProc, 0)},
        {"negative extra window bytes", ClassRecord("BadNegative", &DefWindowProc, -4)},
        {"absurd extra window bytes", ClassRecord("BadHuge", &DefWindowProc, 1 << 30)},
    };
    // The last error is cleared before each call, so a code left by the previous case cannot
    // satisfy the check.
    for (const Case& c : cases) {
        kernel::SetLastError(0);
        EXPECT_EQ(RegisterClass(&c.record), 0) << c.why;
        EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_PARAMETER) << c.why;
    }
    kernel::SetLastError(0);
    EXPECT_EQ(RegisterClass(nullptr), 0);
    EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_PARAMETER);
    // A refused record leaves no class behind.
    WNDCLASS info{};
    EXPECT_EQ(GetClassInfo(kA, "BadNegative", &info), 0);
}

// --- Creation ----------------------------------------------------------------

TEST_F(UserTest, CreateWindow_SendsNcCreateThenCreateBeforeReturning) {
    Recorder recorder;
    CREATESTRUCT seen{};
    // Copies the creation record while WM_CREATE is being handled, since lParam need not stay
    // valid after that. RecordingProc logs before it calls back, so seen.back() is the WM_CREATE
    // in progress.
    recorder.onMessage = [&seen, &recorder](HWND, UINT msg) {
        if (msg == WM_CREATE) {
            std::memcpy(&seen, reinterpret_cast<const void*>(recorder.seen.back().lParam), sizeof seen);
        }
    };
    const HWND window = CreateRecording(recorder);
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    // The handle is already final during WM_NCCREATE: both messages carry the value that
    // CreateWindowEx returns later.
    for (const MSG& m : recorder.seen) EXPECT_EQ(m.hwnd, window);
    for (const auto& id : recorder.threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(seen.lpCreateParams, &recorder);
    EXPECT_EQ(seen.style, WS_POPUP);
    EXPECT_EQ(seen.dwExStyle, WS_EX_TOOLWINDOW);
    EXPECT_STREQ(seen.lpszClass, "Recording");
    EXPECT_EQ(seen.hInstance, kA);
    ASSERT_TRUE(DestroyWindow(window));
}

TEST_F(UserTest, CreateWindow_RefusedByProcedure_GivesNullAndDeadHandle) {
    struct Case {
        const char* why;
        LRESULT ncCreate;
        LRESULT create;
        std::vector<UINT> expected;
    };
    // The expected lists show how far creation got. A window refused at WM_NCCREATE never sees
    // WM_DESTROY, whereas one refused at WM_CREATE goes through the full teardown.
    const Case cases[] = {
        {"WM_NCCREATE answered 0: only WM_NCDESTROY follows", 0, 0, {WM_NCCREATE, WM_NCDESTROY}},
        {"WM_CREATE answered -1: the window is destroyed as usual",
         1,
         -1,
         {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.ncCreateResult = c.ncCreate;
        recorder.createResult = c.create;
        EXPECT_EQ(CreateRecording(recorder), 0u) << c.why;
        EXPECT_EQ(recorder.Messages(), c.expected) << c.why;
        ASSERT_FALSE(recorder.seen.empty());
        // CreateRecording returned 0, so the handle the window had for a moment can be learned
        // only from the first logged message.
        const HWND attempted = recorder.seen.front().hwnd;
        EXPECT_FALSE(IsWindow(attempted)) << c.why;
        EXPECT_FALSE(PostMessage(attempted, kTestMsg, 0, 0)) << c.why;
    }
}

TEST_F(UserTest, CreateWindow_UnknownClassOrDeadParent_NullWithError) {
    kernel::SetLastError(0);
    EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 0, 0, 0, nullptr, kA, nullptr), 0u);
    EXPECT_EQ(kernel::GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    kernel::SetLastError(0);
    EXPECT_EQ(CreateWindowEx(0, "Plain", "", 0, 0, 0, 0, 0, 0, nullptr, kB, nullptr), 0u)
        << "a class of another instance must not be found";
    EXPECT_EQ(kernel::GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    // A destroyed window supplies a parent handle that was once valid, which tests the liveness
    // check and not merely a made-up number.
    const HWND dead = CreatePlain();
    ASSERT_TRUE(DestroyWindow(dead));
    kernel::SetLastError(0);
    EXPECT_EQ(CreateWindowEx(0, "Plain", "", 0, 0, 0, 0, 0, dead, nullptr, kA, nullptr), 0u);
    EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// --- Extra bytes ---------------------------------------------------------------

TEST_F(UserTest, WindowLong_SlotsArePointerWideIndependentAndStartAtZero) {
    const HWND window = CreatePlain();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(GetWindowLong(window, 0), 0);
    EXPECT_EQ(GetWindowLong(window, 4), 0);

    // A value that needs all 64 bits survives: slots hold pointers.
    const auto wide = static_cast<LONG_PTR>(0x1122334455667788ll);
    // Slot 4 is filled before slot 0 to expose overlap. If slots were laid out as raw bytes, slot
    // 0 would cover bytes 0 to 7 and slot 4 bytes 4 to 11; on a little-endian machine storing 42
    // would then turn the wide value into 0x1122334400000000.
    EXPECT_EQ(SetWindowLong(window, 4, wide), 0);
    EXPECT_EQ(SetWindowLong(window, 0, 42), 0);
    EXPECT_EQ(GetWindowLong(window, 4), wide);
    EXPECT_EQ(GetWindowLong(window, 0), 42);
    EXPECT_EQ(SetWindowLong(window, 4, 7), wide) << "Set returns the previous value";
    EXPECT_EQ(GetWindowLong(window, 4), 7);
    ASSERT_TRUE(DestroyWindow(window));
}

TEST_F(UserTest, WindowLong_IndexOutsideExtraBytes_ZeroWith1413AndNothingStored) {
    struct Case {
        const char* why;
        const char* className;
        int index;
    };
    // An index is valid if it is not negative, is a multiple of 4 and has four bytes left from
    // there on. With 8 extra bytes, 4 passes (4 + 4 = 8) and 8 fails (12 > 8); with 6 extra bytes,
    // 4 fails (8 > 6).
    const Case cases[] = {
        {"negative index", "Plain", -4},
        {"index not a multiple of 4", "Plain", 2},
        {"first index past 8 extra bytes", "Plain", 8},
        {"slot would straddle the end of 6 extra bytes", "SixBytes", 4},
        {"far past the end", "Plain", 1 << 20},
    };
    for (const Case& c : cases) {
        const HWND window = CreatePlain(c.className);
        ASSERT_NE(window, 0u) << c.why;
        kernel::SetLastError(0);
        EXPECT_EQ(SetWindowLong(window, c.index, 99), 0) << c.why;
        EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_INDEX) << c.why;
        // A return of 0 is also what an untouched slot gives, so only the last error tells a
        // refused read from a real zero.
        kernel::SetLastError(0);
        EXPECT_EQ(GetWindowLong(window, c.index), 0) << c.why;
        EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_INDEX) << c.why;
        EXPECT_EQ(GetWindowLong(window, 0), 0) << c.why << ": a refused store changed slot 0";
        ASSERT_TRUE(DestroyWindow(window));
    }
}

// --- Destruction ---------------------------------------------------------------

TEST_F(UserTest, DestroyWindow_SendsDestroyThenNcDestroyThenHandleIsDead) {
    Recorder recorder;
    const HWND window = CreateRecording(recorder);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    // slotAtDestroy starts at -1, so this also fails if WM_DESTROY never reached the procedure.
    EXPECT_EQ(recorder.slotAtDestroy, reinterpret_cast<LONG_PTR>(&recorder))
        << "the extra bytes must still be readable during WM_DESTROY";

    EXPECT_FALSE(IsWindow(window));
    kernel::SetLastError(0);
    EXPECT_FALSE(PostMessage(window, kTestMsg, 0, 0));
    EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    kernel::SetLastError(0);
    EXPECT_EQ(GetWindowLong(window, 0), 0);
    EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    kernel::SetLastError(0);
    EXPECT_EQ(SetWindowLong(window, 0, 1), 0);
    EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    kernel::SetLastError(0);
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(recorder.Messages().size(), 4u) << "a dead window got more messages";
}

TEST_F(UserTest, DestroyWindow_NestedInWmDestroy_DestroysOnce) {
    Recorder recorder;
    // The inner call must report success without sending a second WM_DESTROY; otherwise this
    // callback would recurse without end.
    recorder.onMessage = [](HWND window, UINT msg) {
        if (msg == WM_DESTROY) {
            EXPECT_TRUE(DestroyWindow(window));
        }
    };
    const HWND window = CreateRecording(recorder);
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(recorder.Messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(UserTest, DestroyWindow_FromAnotherThread_RefusedAndWindowLives) {
    Recorder recorder;
    const HWND window = CreateRecording(recorder);
    ASSERT_NE(window, 0u);
    // Both variables start at the opposite of what is expected, so the checks cannot pass unless
    // the thread really wrote them.
    BOOL result = 1;
    DWORD error = 0;
    std::thread([&] {
        result = DestroyWindow(window);
        // Read on the thread that made the call, because Win32 keeps the last error per thread.
        error = kernel::GetLastError();
    }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(window));
    // The two messages are those from creation.
    EXPECT_EQ(recorder.Messages().size(), 2u) << "no WM_DESTROY may be sent";
    ASSERT_TRUE(DestroyWindow(window));
}

TEST_F(UserTest, Handles_NeverReusedAfterDestroy) {
    std::set<HWND> seen;
    // Creating and destroying in strict turn is the pattern in which a table that recycles free
    // entries would hand out the same handle at once.
    for (int i = 0; i < 200; ++i) {
        const HWND window = CreatePlain();
        ASSERT_NE(window, 0u);
        EXPECT_TRUE(seen.insert(window).second) << "handle " << window << " came back";
        ASSERT_TRUE(DestroyWindow(window));
    }
    for (const HWND stale : seen) EXPECT_FALSE(IsWindow(stale));
}

TEST_F(UserTest, QueuedMessages_ForDestroyedWindow_DroppedAtFetch) {
    Recorder doomedRecorder;
    Recorder keptRecorder;
    const HWND doomed = CreateRecording(doomedRecorder);
    const HWND kept = CreateRecording(keptRecorder);
    // The queue now holds 1 for doomed, 2 for kept and 3 for doomed. Once doomed is destroyed, the
    // first peek must skip 1 and return 2, and the second must drop 3 and find nothing.
    ASSERT_TRUE(PostMessage(doomed, kTestMsg, 1, 0));
    ASSERT_TRUE(PostMessage(kept, kTestMsg, 2, 0));
    ASSERT_TRUE(PostMessage(doomed, kTestMsg, 3, 0));
    ASSERT_TRUE(DestroyWindow(doomed));

    MSG msg{};
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, kept);
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "message 3 was for a dead window";

    // The same through the waiting and dispatching calls.
    ASSERT_TRUE(PostMessage(kept, kTestMsg, 4, 0));
    const HWND doomed2 = CreateRecording(doomedRecorder);
    ASSERT_TRUE(PostMessage(doomed2, kTestMsg, 5, 0));
    ASSERT_TRUE(DestroyWindow(doomed2));
    // Messages 4 and 5 were queued, but only 4 has a living window, so the count covers delivered
    // messages and not discarded ones.
    EXPECT_EQ(DispatchPendingMessages(), 1);
    ASSERT_TRUE(PostMessage(CreateRecording(doomedRecorder), kTestMsg, 6, 0));
    // The new window's handle was not kept, but its WM_CREATE is the last entry in the log:
    // posting only queues message 6, so nothing has been logged since.
    ASSERT_TRUE(DestroyWindow(doomedRecorder.seen.back().hwnd));
    EXPECT_FALSE(WaitForMessage(0)) << "only a dead window's message is queued";

    // doomedRecorder served three windows in turn, so one pass over its log covers messages 1, 3,
    // 5 and 6.
    std::vector<WPARAM> delivered;
    for (const MSG& m : doomedRecorder.seen)
        if (m.message == kTestMsg) delivered.push_back(m.wParam);
    EXPECT_TRUE(delivered.empty()) << "a destroyed window received a queued message";
    ASSERT_FALSE(keptRecorder.seen.empty());
    // Message 2 was fetched with PeekMessage and never dispatched, so 4 is the one posted message
    // in this log. It must be read before kept is destroyed, which adds further entries.
    EXPECT_EQ(keptRecorder.seen.back().wParam, 4u);
    ASSERT_TRUE(DestroyWindow(kept));
}

// --- Queues ----------------------------------------------------------------------

TEST_F(UserTest, PostFromOtherThread_QueuedForOwnerAndHookCalledPerPost) {
    Recorder recorder;
    const HWND window = CreateRecording(recorder);
    std::mutex mutex;
    std::vector<std::thread::id> hookThreads;
    SetQueueWakeHook([&] {
        // The hook runs on the posting thread, hence the lock around the shared list.
        std::lock_guard lock(mutex);
        hookThreads.push_back(std::this_thread::get_id());
    });

    std::thread::id posterId;
    bool posterQueueEmpty = false;
    std::thread poster([&] {
        posterId = std::this_thread::get_id();
        // The negated lParam gives each post its own signed payload, from 1 with -1 to 3 with -3,
        // so a lost sign or a mixed-up order shows.
        for (WPARAM i = 1; i <= 3; ++i) ASSERT_TRUE(PostMessage(window, kTestMsg, i, -LPARAM(i)));
        MSG msg;
        // PeekMessage looks at the calling thread's queue, so this asks whether a message stayed
        // with the poster instead of going to the window's owner.
        posterQueueEmpty = !PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
    });
    poster.join();

    EXPECT_TRUE(posterQueueEmpty) << "the message went to the posting thread's queue";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(hookThreads, (std::vector<std::thread::id>(3, posterId)))
            << "the hook runs once per post, on the posting thread";
    }
    ASSERT_TRUE(WaitForMessage(5000));
    // WaitForMessage only reports that something is queued; the log still holds just the two
    // creation messages.
    EXPECT_EQ(recorder.seen.size(), 2u) << "nothing may be dispatched before the owner asks";
    EXPECT_EQ(DispatchPendingMessages(), 3);
    ASSERT_EQ(recorder.seen.size(), 5u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Entries 0 and 1 are WM_NCCREATE and WM_CREATE, so the posts start at index 2.
        const MSG& m = recorder.seen[2 + i];
        EXPECT_EQ(m.message, kTestMsg);
        EXPECT_EQ(m.wParam, i + 1);
        EXPECT_EQ(m.lParam, -LPARAM(i + 1));
        EXPECT_EQ(recorder.threads[2 + i], std::this_thread::get_id());
    }

    SetQueueWakeHook({});
    std::thread([&] { PostMessage(window, kTestMsg, 9, 0); }).join();
    // Reading the list without the lock is fine here, because the only thread that posted has been
    // joined.
    EXPECT_EQ(hookThreads.size(), 3u) << "a removed hook was called";
    EXPECT_EQ(DispatchPendingMessages(), 1) << "the message must be queued without a hook";
    ASSERT_TRUE(DestroyWindow(window));
}

TEST_F(UserTest, SetQueueWakeHook_WaitsForAHookCallStillRunning) {
    const HWND window = CreatePlain();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> hookFinished{false};
    SetQueueWakeHook([&, released] {
        // A promise can be set only once, so this test must cause exactly one hook call and
        // therefore posts one message.
        entered.set_value();
        released.wait();
        hookFinished.store(true);
    });
    std::thread poster([window] { PostMessage(window, kTestMsg, 0, 0); });
    // From here on the hook is known to be running and blocked, so the removal below is certain to
    // meet a call in progress.
    entered.get_future().wait();
    // Released once this thread waits inside SetQueueWakeHook for the hook.
    std::thread releaser([&, self = test_wait::ThisThread()] {
        // If the removal returned early, the test's thread would still fall asleep in
        // poster.join(). The hook is then released all the same, and the test fails instead of
        // hanging.
        test_wait::UntilAsleep(self);
        release.set_value();
    });
    SetQueueWakeHook({});
    EXPECT_TRUE(hookFinished.load()) << "SetQueueWakeHook returned while the old hook was still running";
    poster.join();
    releaser.join();
    ASSERT_TRUE(DestroyWindow(window));
}

TEST_F(UserTest, DispatchPending_LeavesMessagesPostedDuringDispatch) {
    Recorder recorder;
    recorder.onMessage = [](HWND window, UINT msg) {
        // Each delivery queues a replacement, so a dispatch that ran until the queue was empty
        // would never return.
        if (msg == kTestMsg) PostMessage(window, kTestMsg, 0, 0);
    };
    const HWND window = CreateRecording(recorder);
    ASSERT_TRUE(PostMessage(window, kTestMsg, 0, 0));
    ASSERT_TRUE(PostMessage(window, kTestMsg, 0, 0));
    // Two messages are queued at the start, so two are delivered and two replacements stay behind.
    // The next call again delivers two; with the callback removed, the third call delivers the
    // last two and the fourth finds none.
    EXPECT_EQ(DispatchPendingMessages(), 2);
    EXPECT_EQ(DispatchPendingMessages(), 2) << "the two reposted ones wait for the next round";
    recorder.onMessage = nullptr;
    EXPECT_EQ(DispatchPendingMessages(), 2);
    EXPECT_EQ(DispatchPendingMessages(), 0);
    ASSERT_TRUE(DestroyWindow(window));
}

TEST_F(UserTest, PeekMessage_NoRemoveKeepsMessageAndFiltersAreRefused) {
    const HWND window = CreatePlain();
    ASSERT_TRUE(PostMessage(window, kTestMsg, 5, 6));
    MSG msg{};
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 5u);

    struct Case {
        const char* why;
        HWND window;
        UINT min;
        UINT max;
    };
    // Each filter differs from the accepted form in its own way. The first two would match the
    // queued message, so the refusal comes from the filter itself and not from a lack of matches.
    const Case cases[] = {
        {"window filter", window, 0, 0},
        {"range filter", 0, kTestMsg, kTestMsg},
        {"upper bound only", 0, 0, 1},
    };
    for (const Case& c : cases) {
        kernel::SetLastError(0);
        EXPECT_FALSE(PeekMessage(&msg, c.window, c.min, c.max, PM_REMOVE)) << c.why;
        EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_PARAMETER) << c.why;
        // GetMessage reports an error as -1, distinct from the 0 that means WM_QUIT, and must
        // return at once instead of waiting.
        EXPECT_EQ(GetMessage(&msg, c.window, c.min, c.max), -1) << c.why;
    }
    // Cleared so that the values checked next cannot be left over from the earlier peek.
    msg = MSG{};
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 5u) << "refused calls must not consume the message";
    EXPECT_EQ(msg.lParam, 6);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    ASSERT_TRUE(DestroyWindow(window));
}

TEST_F(UserTest, GetMessage_WaitsForPostFromOtherThreadAndStopsAtQuit) {
    const HWND window = CreatePlain();
    EXPECT_FALSE(WaitForMessage(20)) << "an empty queue must time out";
    // Posted once this thread waits inside GetMessage.
    std::thread poster([window, self = test_wait::ThisThread()] {
        // self was set in the capture list, which is evaluated on the test's thread, so it names
        // the thread that calls GetMessage and not the poster.
        EXPECT_TRUE(test_wait::UntilAsleep(self)) << "GetMessage did not wait";
        PostMessage(window, kTestMsg, 11, 0);
        PostMessage(window, WM_QUIT, 0, 0);
    });
    MSG msg{};
    EXPECT_EQ(GetMessage(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.wParam, 11u);
    // WM_QUIT makes GetMessage return 0 but still fills in msg. It takes its turn in the queue, so
    // message 11 comes out first.
    EXPECT_EQ(GetMessage(&msg, 0, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    poster.join();
    ASSERT_TRUE(DestroyWindow(window));
}

TEST_F(UserTest, DispatchMessage_OtherThreadsWindow_ProcedureNotCalled) {
    Recorder recorder;
    const HWND window = CreateRecording(recorder);
    // Starts at 1 so that the expected 0 must come from DispatchMessage.
    LRESULT result = 1;
    DWORD error = 0;
    std::thread([&] {
        const MSG msg{window, kTestMsg, 0, 0};
        result = DispatchMessage(&msg);
        error = kernel::GetLastError();
    }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(recorder.Messages().size(), 2u) << "the procedure ran on a foreign thread";
    ASSERT_TRUE(DestroyWindow(window));
}

// A thread that owns windows ends while another thread keeps posting to
// them: every post either lands before the end or is refused, and the
// windows die with their thread. Run under the thread and address sanitizers
// this guards the queue's lifetime.
TEST_F(UserTest, OwnerThreadExits_WhileOthersPost_WindowsDieAndPostsRefused) {
    // Repeated because each round lets the posts meet the owner's exit at a different moment.
    for (int round = 0; round < 50; ++round) {
        std::promise<HWND> created;
        std::promise<void> mayExit;
        std::shared_future<void> exitSignal = mayExit.get_future().share();
        std::thread owner([&created, exitSignal] {
            int wakes = 0;
            const HWND window = CreatePlain();
            // The hook points at this thread's stack; removing it before the
            // stack goes must wait out any call still running.
            SetQueueWakeHook([&wakes] { ++wakes; });
            created.set_value(window);
            exitSignal.wait();
            // The window is deliberately not destroyed here: the end of the thread has to do that.
            SetQueueWakeHook({});
        });
        const HWND window = created.get_future().get();
        ASSERT_NE(window, 0u);
        std::atomic<bool> stop{false};
        std::thread poster([window, &stop] {
            // Ends as soon as a post is refused, which is the normal way out once the owner has
            // gone. The stop flag bounds the loop in case posts were still accepted.
            while (!stop.load() && PostMessage(window, kTestMsg, 0, 0)) {
            }
        });
        // Given only after the poster has been started, so that posting and thread exit can
        // overlap.
        mayExit.set_value();
        owner.join();
        stop.store(true);
        poster.join();
        EXPECT_FALSE(IsWindow(window)) << "round " << round;
        kernel::SetLastError(0);
        EXPECT_FALSE(PostMessage(window, kTestMsg, 0, 0)) << "round " << round;
        EXPECT_EQ(kernel::GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
}

}  // namespace
