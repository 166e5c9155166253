// What a run costs through the real main window, against the bare ICMP loop
// of bench_icmp, measured in one go and printed side by side for Qt's
// offscreen platform and, where Xvfb is installed, an X server of our own:
//
//   - a range run 127.0.0.1 .. 127.0.255.254, count 1, size 64: wall time
//     from Start to Idle, echoes a second, the ratio to the bare loop's
//     rate, resident memory growth per echo;
//   - a run of 1,000,000 echoes: the cost per echo over the first and the
//     last 10 % (their ratio shows whether an echo gets dearer as the list
//     and the log grow), memory per echo at the end;
//   - where one echo's time goes: the same range run with the GUI thread's
//     time charged to the ICMP library, the component, the echo's two
//     handlers, the events the loop delivers (painting apart) and what
//     lies between echoes; beside it the stores alone and an empty loop
//     call;
//   - Stop during a loopback sweep: from the click to Idle;
//   - start-up: from launching the program to its first painted window.
//
// Every figure but start-up is measured once a round and printed as the
// median over the rounds, with its range. Every range run is paired with a
// bare loop right before and right after it (bare, window, bare, window,
// bare...: each bare loop serves the runs on both sides), and its ratio is
// to the mean of those two, so that a machine whose load changes over the
// rounds moves both sides of the ratio alike. Tighter still, the window's
// process runs the bare loop itself right before Start and right after
// Idle, with the window up and waiting (on a thread in a network namespace
// of its own, so that neither loop's socket sees the other's replies): the
// ratio to those is printed beside.
//
// Each measurement runs in a fresh child process of this program (so memory
// and start-up are its own), inside the network namespace that
// scripts/netns-run made for the parent. It refuses to run anywhere else:
// the window sends real echoes, and only to 127.0.0.0/8.
//
//   bench_window [--rounds R] [--million N] [--stops S] [--no-xvfb]
//                [--no-accessibility] [--bare PATH-TO-bench_icmp]
//                [--range-only] [--window PATH-TO-another-bench_window]
//                [--against PATH-TO-another-bench_window]
//
// --range-only measures the paired range runs alone; --window runs the
// window's side in another build's bench_window (its children take the
// same tasks), so that two builds are measured against the same bare loops;
// --against runs another build's range runs in turns with this one's, each
// between bare loops, and prints both and their difference round by round.
//
// Under Xvfb every figure is measured twice: with Qt's accessibility bridge
// off, and on (a session D-Bus and an accessibility bus of the benchmark's
// own, the bridge told to stay on with no client reading).
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareLoop.h"
#include "frontend/Korvid.h"
#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "platform/stores/RowStore.h"
#include "platform/stores/TextStore.h"
#include "platform/vcl/Vcl.h"
#include "results/EchoText.h"
#include "results/SummaryStore.h"
#include "tests/support/display/Xvfb.h"
#include "tests/support/netns/TestNet.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Results = std::map<std::string, double>;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CLOCK_MONOTONIC in nanoseconds: one clock for parent and child.
long long MonotonicNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

long long HeapBytes() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

// --------------------------------------------------------------- child side

// Whether this namespace lets us have a datagram ICMP socket, which the
// library then takes (else a raw one).
bool DatagramIcmpAllowed() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The bare loop over the range run's addresses, from this process, moments
// before or after the window's run: on a thread moved into a network
// namespace of its own (so that neither loop's raw socket sees the other's
// replies), over the socket kind the window's library has. The GUI thread
// waits meanwhile. Echoes a second; 0 when the loop could not run.
double BareLoopHere(long long echoes) {
    const bool raw = !DatagramIcmpAllowed();
    double rate = 0;
    std::thread loop([&rate, raw, echoes] {
        try {
            testnet::TestNet net;
            net.AllowDatagramIcmp(!raw);
            bench::BareLoop bare(raw);
            // The namespace is new: its first echoes are no one's figure.
            bare.Run(0, 4096);
            const bench::Result r = bare.Run(0, static_cast<int>(echoes));
            if (r.answered == echoes) rate = r.Rate();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bare loop: %s\n", e.what());
        }
    });
    loop.join();
    return rate;
}

// The real ICMP library under the name the engine loads, with a clock read
// at chosen echoes: how far a long run has got, and when.
struct EchoClock {
    long long sent = 0;
    std::vector<long long> marks;       // echo numbers to time, ascending
    std::vector<Clock::time_point> at;  // when each mark was reached
    std::size_t next = 0;
};
EchoClock g_clock;

DWORD TimedSendEcho(HANDLE handle, std::uint32_t destination, const void* data, WORD size,
                    const icmpapi::TIPOptionInformation* options, void* reply, DWORD replySize,
                    DWORD timeout) {
    if (g_clock.next < g_clock.marks.size() && g_clock.sent == g_clock.marks[g_clock.next]) {
        g_clock.at.push_back(Clock::now());
        ++g_clock.next;
    }
    ++g_clock.sent;
    return icmpapi::IcmpSendEcho(handle, destination, data, size, options, reply, replySize, timeout);
}

void InstallTimedLibrary(std::vector<long long> marks) {
    g_clock = EchoClock{};
    g_clock.marks = std::move(marks);
    kernel::RegisterModule("icmp.dll", {{"IcmpCreateFile", kernel::AsProc(&icmpapi::IcmpCreateFile)},
                                        {"IcmpCloseHandle", kernel::AsProc(&icmpapi::IcmpCloseHandle)},
                                        {"IcmpSendEcho", kernel::AsProc(&TimedSendEcho)}});
}

void Report(const char* key, double value) { std::printf("%s %.17g\n", key, value); }

// Watches the main window for its first complete paint: the moment the
// loop comes back after the first paint event of the window, when every
// control on it has been drawn and the picture handed to the screen.
class FirstPaint : public QObject {
public:
    // Owned by the window it watches.
    explicit FirstPaint(QWidget* window) : QObject(window) { window->installEventFilter(this); }
    bool Done() const { return doneNs_ != 0; }
    long long DoneNs() const { return doneNs_; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, this, [this] { doneNs_ = MonotonicNs(); });
        }
        return false;
    }

private:
    bool seen_ = false;
    long long doneNs_ = 0;
};

// Creates the windows as the program does and shows the main one; returns
// once it has been painted.
bool OpenWindows(FirstPaint*& painted) {
    vcl::Application->Initialize();
    vcl::Application->CreateForm(KorvidForm);
    vcl::Application->CreateForm(AboutBox);
    painted = new FirstPaint(KorvidForm->Widget());
    KorvidForm->Show();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!painted->Done() && Clock::now() < deadline) vcl::Application->HandleMessage();
    return painted->Done();
}

// Lets the loop settle after start-up (fonts, the first paint, the desktop's
// own events), so that what follows measures the run alone.
void Settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) {
        vcl::Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SetRange(const std::string& from, const std::string& to, const std::string& times) {
    KorvidForm->edtFrom->SetText(from);
    KorvidForm->chkEnd->SetChecked(true);
    KorvidForm->edtTo->SetText(to);
    KorvidForm->edtTimes->SetText(times);
    KorvidForm->edtSize->SetText("64");
    KorvidForm->edtTimeout->SetText("1000");
}

bool IdleButtons() { return KorvidForm->btnStart->Enabled() && !KorvidForm->btnStop->Enabled(); }

std::string LastAddress(long long echoes) {
    const auto n = static_cast<std::uint32_t>(0x7f000000u + echoes);
    return std::to_string(n >> 24) + "." + std::to_string(n >> 16 & 255) + "." +
           std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
}

// ------------------------------------------------ where one echo's time goes

// Exclusive time accounting over one run: at every moment the GUI thread is
// charged to exactly one part, so the parts add up to the run's wall time.
// A part is entered at a hook (the echo's handlers, the ICMP library, an
// event the loop delivers) and left when that returns; what is outside all
// of them is the base part, which the component's steps move along.
enum Part : int {
    kBetween,    // range loop, next address, the component's buffers, loop poll and queue
    kComponent,  // the component between its request handler and the library and back
    kLibrary,    // IcmpSendEcho: send, wait, receive, checks
    kRequest,    // the request handler: the row and the "Sending" line
    kReply,      // the reply handler: the row filled, the four lines, the summary
    kPainting,   // UpdateRequest and Paint events: layout, painting, the flush
    kEvents,     // every other event the loop delivers (timers, posted, a11y)
    kParts
};

struct Accounting {
    bool on = false;
    Part base = kBetween;
    Part current = kBetween;
    Clock::time_point since;
    std::vector<Part> stack;
    Clock::duration spent[kParts]{};
    long long events[kParts]{};

    void Start() {
        on = true;
        base = current = kBetween;
        stack.clear();
        since = Clock::now();
    }
    void Stop() {
        Charge(Clock::now());
        on = false;
    }
    void Charge(Clock::time_point now) {
        spent[current] += now - since;
        since = now;
    }
    void Enter(Part part) {
        if (!on) return;
        Charge(Clock::now());
        stack.push_back(current);
        current = part;
        ++events[part];
    }
    // Back to the part that was left, or, from the outermost frame, to the
    // base part, which the step just ended moves to `nextBase`.
    void Leave(Part nextBase) {
        if (!on || stack.empty()) return;
        Charge(Clock::now());
        const Part outer = stack.back();
        stack.pop_back();
        if (stack.empty()) base = nextBase;
        current = stack.empty() ? base : outer;
    }
    // Whether an event delivered now is the loop's: inside a handler it
    // is the handler's own doing and stays charged to it.
    bool LoopDelivers() const { return on && current != kRequest && current != kReply; }
};
Accounting g_accounting;

// The QApplication under the window layer, timing every event it delivers
// from the loop (nested deliveries belong to the outer one).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !g_accounting.LoopDelivers()) return Deliver(receiver, event);
        const QEvent::Type type = event->type();
        g_accounting.Enter(type == QEvent::UpdateRequest || type == QEvent::Paint ? kPainting : kEvents);
        struct Leave {
            ~Leave() { g_accounting.Leave(g_accounting.base); }
        } leave;
        return Deliver(receiver, event);
    }

private:
    bool Deliver(QObject* receiver, QEvent* event) {
        ++depth_;
        struct Down {
            int& depth;
            ~Down() { --depth; }
        } down{depth_};
        return QApplication::notify(receiver, event);
    }
    int depth_ = 0;
};

DWORD AccountedSendEcho(HANDLE handle, std::uint32_t destination, const void* data, WORD size,
                        const icmpapi::TIPOptionInformation* options, void* reply, DWORD replySize,
                        DWORD timeout) {
    ++g_clock.sent;
    g_accounting.Enter(kLibrary);
    const DWORD replies =
        icmpapi::IcmpSendEcho(handle, destination, data, size, options, reply, replySize, timeout);
    g_accounting.Leave(kComponent);
    return replies;
}

// The echo's two handlers, called through a timing frame.
struct TimedHandlers {
    rtl::TNotifyEvent request;
    TICMPReply reply;

    void Request(rtl::TObject* sender) {
        g_accounting.Enter(kRequest);
        request(sender);
        g_accounting.Leave(kComponent);
    }
    void Reply(rtl::TObject* sender, std::int32_t error) {
        g_accounting.Enter(kReply);
        reply(sender, error);
        g_accounting.Leave(kBetween);
    }
};

// The same echoes straight into the list's, the log's and the summary's
// stores, with no window, no view and no echo: what the stores alone cost.
double StoresAloneUs(long long echoes) {
    results::EchoBook book;
    stores::RowStore rows;
    stores::TextStore lines;
    rows.SetWriter(&book);
    lines.SetWriter(&book);
    results::SummaryStore summary;
    std::vector<std::uint32_t> addresses;
    for (long long i = 0; i < echoes; ++i)
        addresses.push_back(0x7f000000u + static_cast<std::uint32_t>(i + 1));
    const auto t0 = Clock::now();
    for (const std::uint32_t address : addresses) {
        results::EchoResult echo;
        echo.address = address;
        echo.size = 64;
        const std::uint32_t record = book.Add(echo);
        rows.AddRecordRow(record);
        lines.AppendRecord(record);
        echo.replied = true;
        echo.answered = true;
        echo.ttl = 64;
        echo.dataSize = 64;
        book.Set(record, echo);
        lines.PopBack();
        lines.AppendRecord(record);
        summary.Record(echo);
    }
    const auto t1 = Clock::now();
    if (rows.Rows() != static_cast<std::size_t>(echoes) || summary.Addresses() != rows.Rows()) return NAN;
    return Seconds(t1 - t0) / static_cast<double>(echoes) * 1e6;
}

// One call of the message loop with nothing queued, on the idle window.
double EmptyPumpUs() {
    constexpr int kCalls = 200000;
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) vcl::Application->ProcessMessages();
    return Seconds(Clock::now() - t0) / kCalls * 1e6;
}

// The range run with every part of an echo's time accounted.
int RunBreakdown(long long echoes) {
    g_clock = EchoClock{};
    kernel::RegisterModule("icmp.dll", {{"IcmpCreateFile", kernel::AsProc(&icmpapi::IcmpCreateFile)},
                                        {"IcmpCloseHandle", kernel::AsProc(&icmpapi::IcmpCloseHandle)},
                                        {"IcmpSendEcho", kernel::AsProc(&AccountedSendEcho)}});
    FirstPaint* painted = nullptr;
    if (!OpenWindows(painted)) return 3;
    Settle();
    TimedHandlers handlers{KorvidForm->Ping1->OnEchoRequest(), KorvidForm->Ping1->OnEchoReply()};
    KorvidForm->Ping1->SetOnEchoRequest(rtl::TNotifyEvent::Of<&TimedHandlers::Request>(&handlers));
    KorvidForm->Ping1->SetOnEchoReply(TICMPReply::Of<&TimedHandlers::Reply>(&handlers));
    SetRange("127.0.0.1", LastAddress(echoes), "1");
    const auto t0 = Clock::now();
    g_accounting.Start();
    KorvidForm->btnStart->Click();
    g_accounting.Stop();
    const auto t1 = Clock::now();
    if (!IdleButtons() || g_clock.sent != echoes) return 4;
    static const char* const kNames[kParts] = {"between", "component", "library", "request",
                                               "reply",   "painting",  "events"};
    const double n = static_cast<double>(g_clock.sent);
    for (int part = 0; part < kParts; ++part) {
        Report((std::string("us_") + kNames[part]).c_str(), Seconds(g_accounting.spent[part]) / n * 1e6);
        Report((std::string("per_echo_") + kNames[part]).c_str(),
               static_cast<double>(g_accounting.events[part]) / n);
    }
    Report("us_total", Seconds(t1 - t0) / n * 1e6);
    Report("us_empty_pump", EmptyPumpUs());
    Report("us_stores", StoresAloneUs(echoes));
    return 0;
}

// One range run of `echoes` addresses from 127.0.0.1, timed at the marks.
int RunRange(long long echoes, std::vector<long long> marks) {
    InstallTimedLibrary(marks);
    FirstPaint* painted = nullptr;
    if (!OpenWindows(painted)) return 3;
    Settle();
    SetRange("127.0.0.1", LastAddress(echoes), "1");
    // The range run alone is paired with the bare loop right before and
    // right after it, in this process.
    const bool paired = marks.empty();
    if (paired) Report("bare_before", BareLoopHere(echoes));
    const long long rss0 = ResidentBytes();
    const long long heap0 = HeapBytes();
    const auto t0 = Clock::now();
    KorvidForm->btnStart->Click();
    const auto t1 = Clock::now();
    if (!IdleButtons()) return 4;
    const long long rss1 = ResidentBytes();
    const long long heap1 = HeapBytes();
    if (paired) Report("bare_after", BareLoopHere(echoes));

    const int rows = KorvidForm->ListView1->Items().Count();
    const int lines = KorvidForm->DisplayMemo->Lines().Count();
    int answered = 0;
    for (int i = 0; i < rows; ++i) {
        const vcl::TListItem item = KorvidForm->ListView1->Items().Item(i);
        if (item.SubItems().Count() == 5 && item.SubItems().Strings(3) == "Received") ++answered;
    }
    Report("echoes", static_cast<double>(g_clock.sent));
    Report("rows", rows);
    Report("lines", lines);
    Report("answered", answered);
    Report("seconds", Seconds(t1 - t0));
    Report("rss_growth", static_cast<double>(rss1 - rss0));
    Report("heap_growth", static_cast<double>(heap1 - heap0));
    for (std::size_t i = 0; i < g_clock.at.size(); ++i)
        Report(("mark_" + std::to_string(g_clock.marks[i])).c_str(), Seconds(g_clock.at[i] - t0));
    Report("end", Seconds(t1 - t0));
    return 0;
}

// Stop clicked at a random moment of a sweep that would not end by itself;
// the time from the click to the run's return, when the window is Idle.
int RunStops(int trials) {
    InstallTimedLibrary({});
    FirstPaint* painted = nullptr;
    if (!OpenWindows(painted)) return 3;
    Settle();
    SetRange("127.0.0.1", "127.0.255.254", "-1");
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMs(40, 160);
    QWidget* const stop = KorvidForm->btnStop->Widget();
    for (int trial = 0; trial < trials; ++trial) {
        std::atomic<long long> clickNs{0};
        const int delay = delayMs(random);
        // The click comes from outside the run, as a user's does: it waits in
        // the queue until the run lets the loop dispatch it.
        std::thread clicker([&clickNs, delay, stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            clickNs = MonotonicNs();
            QMetaObject::invokeMethod(
                stop,
                [stop] {
                    const QPointF at = QRectF(stop->rect()).center();
                    QMouseEvent press(QEvent::MouseButtonPress, at, stop->mapToGlobal(at), Qt::LeftButton,
                                      Qt::LeftButton, Qt::NoModifier);
                    QApplication::sendEvent(stop, &press);
                    QMouseEvent release(QEvent::MouseButtonRelease, at, stop->mapToGlobal(at), Qt::LeftButton,
                                        Qt::NoButton, Qt::NoModifier);
                    QApplication::sendEvent(stop, &release);
                },
                Qt::QueuedConnection);
        });
        const long long before = g_clock.sent;
        KorvidForm->btnStart->Click();
        const long long idleNs = MonotonicNs();
        clicker.join();
        if (!IdleButtons() || clickNs == 0) return 4;
        Report(("stop_ms_" + std::to_string(trial)).c_str(), (idleNs - clickNs) / 1e6);
        Report(("stop_echoes_" + std::to_string(trial)).c_str(), static_cast<double>(g_clock.sent - before));
        Settle();
    }
    return 0;
}

// The program's own start-up, watched from inside: once the first window
// has been painted, the time is printed and the program told to end.
bool g_startupProbe = false;

class StartupProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && !seen_ && widget && widget->isWindow()) {
            seen_ = true;
            QTimer::singleShot(0, this, [] {
                Report("painted_ns", static_cast<double>(MonotonicNs()));
                std::fflush(stdout);
                vcl::Application->Terminate();
            });
        }
        return false;
    }

private:
    bool seen_ = false;
};

void InstallStartupProbe() {
    if (g_startupProbe) qApp->installEventFilter(new StartupProbe(qApp));
}
Q_COREAPP_STARTUP_FUNCTION(InstallStartupProbe)

int RunStartup(char** argv) {
    InstallTimedLibrary({});
    g_startupProbe = true;
    int qtArgc = 1;
    return KorvidMain(qtArgc, argv);
}

int ChildMain(int argc, char** argv) {
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "bench_window refuses to run: %s\n", problem.c_str());
        return 1;
    }
    const std::string task = argv[2];
    const long long n = argc > 3 ? std::atoll(argv[3]) : 0;
    if (task == "startup") return RunStartup(argv);
    int qtArgc = 1;
    if (task == "breakdown") {
        TimedApplication qt(qtArgc, argv);
        vcl::TApplication application(qtArgc, argv);
        return RunBreakdown(n);
    }
    vcl::TApplication application(qtArgc, argv);
    if (task == "range") return RunRange(n, {});
    if (task == "long") return RunRange(n, {0, n / 10, n - n / 10});
    if (task == "stop") return RunStops(static_cast<int>(n));
    std::fprintf(stderr, "unknown task %s\n", task.c_str());
    return 2;
}

// -------------------------------------------------------------- parent side

std::string SelfPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

struct ChildOutput {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with extra environment entries, collecting what it
// prints; kills it after `timeoutS`.
ChildOutput Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutS,
                  long long* spawnNs = nullptr) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& mine : env)
            if (mine.substr(0, mine.find('=')) == key) replaced = true;
        if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (spawnNs) *spawnNs = MonotonicNs();
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ChildOutput result;
    if (rc != 0) {
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return result;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutS);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            result.err += "\n(killed after " + std::to_string(timeoutS) + " s)";
            break;
        }
        if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0) continue;
        for (auto& f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(f.fd);
                f.fd = -1;
                --open;
                continue;
            }
            (f.fd == outPipe[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Results Parse(const std::string& text) {
    Results r;
    std::istringstream in(text);
    std::string key;
    double value;
    while (in >> key >> value) r[key] = value;
    return r;
}

struct Platform {
    std::string label;
    std::vector<std::string> env;
};

// The program whose children run the window: this one unless --window.
std::string g_windowProgram;

Results Child(const Platform& p, const std::string& task, long long n, int timeoutS,
              long long* spawnNs = nullptr) {
    const std::string program = g_windowProgram.empty() ? SelfPath() : g_windowProgram;
    const ChildOutput o = Spawn({program, "--child", task, std::to_string(n)}, p.env, timeoutS, spawnNs);
    if (o.status != 0) {
        std::fprintf(stderr, "%s %s failed (%d):\n%s\n", p.label.c_str(), task.c_str(), o.status,
                     o.err.c_str());
        return {};
    }
    return Parse(o.out);
}

// A session D-Bus and the accessibility bus (at-spi's launcher, which
// starts its own bus at once) for the bridge-on runs; gone with the object.
struct AccessibilityBuses {
    pid_t daemon = -1;
    pid_t launcher = -1;
    std::string session;

    static pid_t Launch(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                        int addressFd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (addressFd >= 0) posix_spawn_file_actions_adddup2(&actions, addressFd, 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) envStrings.push_back(*e);
        envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp, args;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> copy = argv;
        for (auto& a : copy) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    bool Start(const std::string& display) {
        const char* daemonPath = "/usr/bin/dbus-daemon";
        const char* launcherPath = "/usr/libexec/at-spi-bus-launcher";
        const char* sendPath = "/usr/bin/dbus-send";
        if (::access(daemonPath, X_OK) != 0 || ::access(launcherPath, X_OK) != 0 ||
            ::access(sendPath, X_OK) != 0)
            return false;
        int fds[2];
        if (::pipe(fds) != 0) return false;
        daemon = Launch({daemonPath, "--session", "--nofork", "--print-address=3"}, {}, fds[1]);
        ::close(fds[1]);
        if (daemon < 0) {
            ::close(fds[0]);
            return false;
        }
        pollfd f{fds[0], POLLIN, 0};
        char c;
        while (::poll(&f, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') session += c;
        ::close(fds[0]);
        if (session.empty()) {
            Stop();
            return false;
        }
        const std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + session, "DISPLAY=" + display};
        launcher = Launch({launcherPath, "--launch-immediately"}, env, -1);
        // Ready once the launcher answers with the accessibility bus's address.
        for (int attempt = 0; attempt < 50; ++attempt) {
            const pid_t ask = Launch({sendPath, "--session", "--dest=org.a11y.Bus", "--print-reply",
                                      "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                                     env, -1);
            int status = 1;
            if (ask > 0) ::waitpid(ask, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Stop();
        return false;
    }
    void Stop() {
        for (pid_t* pid : {&launcher, &daemon}) {
            if (*pid <= 0) continue;
            ::kill(*pid, SIGTERM);
            ::waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
    }
    ~AccessibilityBuses() { Stop(); }
};

// The bare loop's rate from bench_icmp, for the socket kind the window gets.
struct Bare {
    double library = 0;
    double loop = 0;
};

Bare RunBareLoop(const std::string& path, int rounds, const std::string& socketKind) {
    const ChildOutput o = Spawn({path, "--rounds", std::to_string(rounds)}, {}, 600);
    if (o.status != 0) {
        std::fprintf(stderr, "bench_icmp failed (%d):\n%s\n", o.status, o.err.c_str());
        return {};
    }
    std::istringstream in(o.out);
    std::string line;
    Bare bare;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        double library = 0, loop = 0;
        if (fields >> kind >> library >> loop && kind == socketKind) bare = Bare{library, loop};
    }
    if (bare.loop == 0)
        std::fprintf(stderr, "no '%s' line in bench_icmp's output:\n%s\n", socketKind.c_str(), o.out.c_str());
    return bare;
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Every figure of one platform, one sample a round.
struct Column {
    std::string label;
    std::map<std::string, std::vector<double>> samples;

    void Add(const std::string& key, double value) {
        if (!std::isnan(value)) samples[key].push_back(value);
    }
    double Median(const std::string& key) const {
        const auto it = samples.find(key);
        return it == samples.end() ? NAN : ::Median(it->second);
    }
    double Lowest(const std::string& key) const {
        const auto it = samples.find(key);
        return it == samples.end() || it->second.empty()
                   ? NAN
                   : *std::min_element(it->second.begin(), it->second.end());
    }
    double Highest(const std::string& key) const {
        const auto it = samples.find(key);
        return it == samples.end() || it->second.empty()
                   ? NAN
                   : *std::max_element(it->second.begin(), it->second.end());
    }
};

constexpr long long kRange = 65534;  // 127.0.0.1 .. 127.0.255.254
const char* const kPartNames[] = {"library",  "component", "request", "reply",
                                  "painting", "events",    "between"};

// The build whose window is measured against this one's (--against), and
// its figures, a column a platform.
std::string g_againstProgram;
std::vector<Column> g_against;

// One round: on every platform the range run between two bare loops (the
// one after it is the next run's before), then the same run with its time
// accounted, the long run and the Stop clicks, so that each ratio compares
// runs made moments apart on a machine that others may share. Every figure
// is the median over the rounds. With --against, each platform's range run
// of the other build follows or precedes this one's, in turns from round to
// round, between bare loops of its own.
void MeasureRound(std::vector<Column>& columns, const std::vector<Platform>& platforms,
                  const std::string& barePath, const std::string& kind, long long million, int stops,
                  bool rangeOnly, Column& bareColumn, int round) {
    Bare before = RunBareLoop(barePath, 1, kind);
    if (before.loop <= 0) return;
    bareColumn.Add("loop", before.loop);
    bareColumn.Add("library", before.library);
    const std::string ours = g_windowProgram;
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        std::vector<std::pair<Column*, std::string>> runs = {{&columns[i], ours}};
        if (!g_againstProgram.empty()) {
            runs.emplace_back(&g_against[i], g_againstProgram);
            if (round % 2 == 1) std::swap(runs[0], runs[1]);
        }
        std::map<Column*, double> ratios;
        std::map<Column*, double> hereRatios;
        for (const auto& [column, program] : runs) {
            Column& c = *column;
            g_windowProgram = program;
            const Results res = Child(platforms[i], "range", kRange, 300);
            g_windowProgram = ours;
            const Bare after = RunBareLoop(barePath, 1, kind);
            if (after.loop <= 0) return;
            bareColumn.Add("loop", after.loop);
            bareColumn.Add("library", after.library);
            if (!res.empty()) {
                const double echoes = res.at("echoes");
                const double rate = echoes / res.at("seconds");
                const double bare = (before.loop + after.loop) / 2;
                c.Add("rate", rate);
                c.Add("ratio", rate / bare);
                ratios[column] = rate / bare;
                const auto hereBefore = res.find("bare_before");
                const auto hereAfter = res.find("bare_after");
                if (hereBefore != res.end() && hereAfter != res.end() && hereBefore->second > 0 &&
                    hereAfter->second > 0) {
                    const double here = (hereBefore->second + hereAfter->second) / 2;
                    c.Add("ratio_here", rate / here);
                    c.Add("bare_here_us", 1e6 / here);
                    c.Add("bare_here_drift", hereAfter->second / hereBefore->second);
                    hereRatios[column] = rate / here;
                }
                c.Add("bare_us", 1e6 / bare);
                c.Add("bare_drift", after.loop / before.loop);
                c.Add("seconds", res.at("seconds"));
                c.Add("answered", res.at("answered"));
                c.Add("rss", res.at("rss_growth") / echoes);
                c.Add("heap", res.at("heap_growth") / echoes);
            }
            before = after;
        }
        if (ratios.size() == 2) columns[i].Add("ratio_gain", ratios[&columns[i]] - ratios[&g_against[i]]);
        if (hereRatios.size() == 2)
            columns[i].Add("ratio_here_gain", hereRatios[&columns[i]] - hereRatios[&g_against[i]]);
    }
    if (rangeOnly) return;
    for (std::size_t i = 0; i < platforms.size(); ++i) {
        Column& c = columns[i];
        if (const Results res = Child(platforms[i], "breakdown", kRange, 300); !res.empty()) {
            for (const auto& [key, value] : res) c.Add(key, value);
            double sum = 0;
            for (const char* part : kPartNames) sum += res.at(std::string("us_") + part);
            c.Add("us_sum", sum);
        }
        if (million > 0) {
            if (const Results res = Child(platforms[i], "long", million, 3600); !res.empty()) {
                const long long tenth = million / 10;
                const double first = res.at("mark_" + std::to_string(tenth)) - res.at("mark_0");
                const double last = res.at("end") - res.at("mark_" + std::to_string(million - tenth));
                c.Add("long_first_us", first / static_cast<double>(tenth) * 1e6);
                c.Add("long_last_us", last / static_cast<double>(tenth) * 1e6);
                c.Add("long_growth", last / first);
                c.Add("long_seconds", res.at("seconds"));
                c.Add("long_rss", res.at("rss_growth") / res.at("echoes"));
                c.Add("long_heap", res.at("heap_growth") / res.at("echoes"));
            }
        }
        if (stops > 0) {
            const Results res = Child(platforms[i], "stop", stops, 600);
            std::vector<double> ms;
            for (const auto& [key, value] : res)
                if (key.rfind("stop_ms_", 0) == 0) ms.push_back(value);
            if (!ms.empty()) {
                c.Add("stop_ms", ::Median(ms));
                c.Add("stop_worst_ms", *std::max_element(ms.begin(), ms.end()));
            }
        }
    }
}

void MeasureStartups(Column& c, const Platform& p) {
    for (int r = 0; r < 5; ++r) {
        long long spawnNs = 0;
        const Results res = Child(p, "startup", 0, 60, &spawnNs);
        if (!res.empty()) c.Add("startup_ms", (res.at("painted_ns") - static_cast<double>(spawnNs)) / 1e6);
    }
}

void Row(const char* label, const std::vector<Column>& columns, const char* format,
         const std::function<double(const Column&)>& value) {
    std::printf("  %-50s", label);
    for (const Column& c : columns) {
        char cell[64];
        const double v = value(c);
        if (std::isnan(v))
            std::snprintf(cell, sizeof cell, "-");
        else
            std::snprintf(cell, sizeof cell, format, v);
        std::printf(" %16s", cell);
    }
    std::printf("\n");
}

void MedianRow(const char* label, const std::vector<Column>& columns, const char* format,
               const std::string& key, double scale = 1) {
    Row(label, columns, format, [&](const Column& c) { return scale * c.Median(key); });
}

void Spread(const std::vector<Column>& columns, const char* format, const std::string& key,
            double scale = 1) {
    Row("  lowest of the rounds", columns, format, [&](const Column& c) { return scale * c.Lowest(key); });
    Row("  highest of the rounds", columns, format, [&](const Column& c) { return scale * c.Highest(key); });
}

void PrintBreakdown(const std::vector<Column>& columns) {
    std::printf("Where one echo's time goes, in the range run with every part timed (us an echo)\n");
    static const char* const kLabels[] = {
        "ICMP library (IcmpSendEcho: send, wait, receive)",
        "the component around the library",
        "request handler: the row, the \"Sending\" line",
        "reply handler: row, four lines, summary",
        "loop: painting (UpdateRequest, Paint)",
        "loop: other events (timers, posted, a11y)",
        "between echoes: loop poll, queue, next address",
    };
    for (std::size_t i = 0; i < std::size(kPartNames); ++i)
        MedianRow(kLabels[i], columns, "%.2f", std::string("us_") + kPartNames[i]);
    MedianRow("sum of the parts", columns, "%.2f", "us_sum");
    MedianRow("the timed run, Start to Idle", columns, "%.2f", "us_total");
    Row("the untimed run, Start to Idle", columns, "%.2f",
        [](const Column& c) { return 1e6 / c.Median("rate"); });
    MedianRow("  the bare loop of the same rounds", columns, "%.2f", "bare_us");
    MedianRow("  the stores alone (no window, no echo)", columns, "%.2f", "us_stores");
    MedianRow("  one loop call with nothing queued", columns, "%.3f", "us_empty_pump");
    MedianRow("  paint events an echo", columns, "%.4f", "per_echo_painting");
    MedianRow("  other events an echo", columns, "%.3f", "per_echo_events");
}

int ParentMain(int argc, char** argv) {
    int rounds = 5;
    bool accessibility = true;
    long long million = 1000000;
    int stops = 15;
    bool xvfb = true;
    bool rangeOnly = false;
    std::string bare = SelfPath();
    bare = bare.substr(0, bare.rfind('/')) + "/../bench_icmp";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--rounds" && hasValue)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--million" && hasValue)
            million = std::max(0LL, std::atoll(argv[++i]));
        else if (option == "--stops" && hasValue)
            stops = std::max(0, std::atoi(argv[++i]));
        else if (option == "--bare" && hasValue)
            bare = argv[++i];
        else if (option == "--no-xvfb")
            xvfb = false;
        else if (option == "--no-accessibility")
            accessibility = false;
        else if (option == "--range-only")
            rangeOnly = true;
        else if (option == "--window" && hasValue)
            g_windowProgram = argv[++i];
        else if (option == "--against" && hasValue)
            g_againstProgram = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: bench_window [--rounds R] [--million N] [--stops S] [--no-xvfb] "
                "[--no-accessibility] [--bare PATH] [--range-only] [--window PATH] [--against PATH]\n");
            return 2;
        }
    }
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "bench_window refuses to run: %s\n(run it through scripts/netns-run)\n",
                     problem.c_str());
        return 1;
    }
    // The library takes a datagram ICMP socket where the namespace's ping
    // group range lets us have one, else a raw one; the bare loop to compare
    // with is the one over the same kind. (bench_icmp makes namespaces of
    // its own for its two loops; ours stays as netns-run made it.)
    const std::string kind = DatagramIcmpAllowed() ? "datagram" : "raw";

    std::vector<Platform> platforms = {{"offscreen", {"QT_QPA_PLATFORM=offscreen"}}};
    // An X server of our own inside the namespace, for the xcb platform.
    std::optional<testdisplay::Xvfb> server;
    if (xvfb) server.emplace();
    AccessibilityBuses buses;
    if (server && !server->Display().empty()) {
        const std::string display = server->Display();
        platforms.push_back({"Xvfb", {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}});
        // Qt's accessibility bridge on, as on a desktop whose accessibility
        // bus is enabled, with no client reading.
        if (accessibility && buses.Start(display))
            platforms.push_back(
                {"Xvfb, bridge on",
                 {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + buses.session,
                  "QT_ACCESSIBILITY=1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}});
        else if (accessibility)
            std::fprintf(stderr, "no D-Bus or at-spi bus here (dbus-x11, at-spi2-core): bridge off only\n");
    } else if (xvfb) {
        std::fprintf(stderr, "no Xvfb here: offscreen only\n");
    }

    std::vector<Column> columns;
    for (const Platform& p : platforms) columns.push_back(Column{p.label, {}});
    Column loop;
    for (const Platform& p : platforms) g_against.push_back(Column{p.label, {}});
    for (int r = 0; r < rounds; ++r)
        MeasureRound(columns, platforms, bare, kind, million, stops, rangeOnly, loop, r);
    if (!rangeOnly)
        for (std::size_t i = 0; i < platforms.size(); ++i) MeasureStartups(columns[i], platforms[i]);
    buses.Stop();
    server.reset();

    std::printf(
        "Bare loop (bench_icmp, %s ICMP socket, median of %d rounds): %.0f echoes/s (%.2f us an echo); "
        "the library alone %.0f echoes/s\n",
        kind.c_str(), rounds, loop.Median("loop"), 1e6 / loop.Median("loop"), loop.Median("library"));
    std::printf(
        "Every figure below is the median of %d rounds; each round ran every platform's range run\n"
        "between two bare loops (its ratio is to their mean), then the timed range run, the long\n"
        "run and the Stop clicks.\n\n",
        rounds);
    std::printf("  %-50s", "");
    for (const Column& c : columns) std::printf(" %16s", c.label.c_str());
    std::printf("\n");
    std::printf("Range run 127.0.0.1 .. 127.0.255.254, count 1, size 64\n");
    MedianRow("echoes answered", columns, "%.0f", "answered");
    MedianRow("Start to Idle (s)", columns, "%.3f", "seconds");
    MedianRow("echoes per second", columns, "%.0f", "rate");
    MedianRow("ratio to the bare loop (same round)", columns, "%.1f %%", "ratio", 100);
    Spread(columns, "%.1f %%", "ratio", 100);
    MedianRow("bare loop after / before the run", columns, "%.3f", "bare_drift");
    Spread(columns, "%.3f", "bare_drift");
    MedianRow("ratio to the bare loop run by the same process", columns, "%.1f %%", "ratio_here", 100);
    Spread(columns, "%.1f %%", "ratio_here", 100);
    MedianRow("  that bare loop (us an echo)", columns, "%.2f", "bare_here_us");
    MedianRow("  that bare loop after / before the run", columns, "%.3f", "bare_here_drift");
    Spread(columns, "%.3f", "bare_here_drift");
    MedianRow("resident memory growth per echo (bytes)", columns, "%.0f", "rss");
    MedianRow("heap growth per echo (bytes)", columns, "%.0f", "heap");
    if (!g_againstProgram.empty()) {
        std::printf("The same range runs of %s, in turns with the above\n", g_againstProgram.c_str());
        MedianRow("echoes per second", g_against, "%.0f", "rate");
        MedianRow("ratio to the bare loop (same round)", g_against, "%.1f %%", "ratio", 100);
        Spread(g_against, "%.1f %%", "ratio", 100);
        MedianRow("ratio to the bare loop run by the same process", g_against, "%.1f %%", "ratio_here", 100);
        Spread(g_against, "%.1f %%", "ratio_here", 100);
        MedianRow("heap growth per echo (bytes)", g_against, "%.0f", "heap");
        std::printf("This build's ratio less the other's, round by round (points)\n");
        MedianRow("median of the rounds", columns, "%+.1f", "ratio_gain", 100);
        Spread(columns, "%+.1f", "ratio_gain", 100);
        MedianRow("the same, to the bare loops run by the same process", columns, "%+.1f", "ratio_here_gain",
                  100);
        Spread(columns, "%+.1f", "ratio_here_gain", 100);
    }
    if (rangeOnly) return 0;
    PrintBreakdown(columns);
    std::printf("Run of %lld echoes\n", million);
    MedianRow("Start to Idle (s)", columns, "%.2f", "long_seconds");
    MedianRow("us an echo, first 10 %", columns, "%.2f", "long_first_us");
    MedianRow("us an echo, last 10 %", columns, "%.2f", "long_last_us");
    MedianRow("last / first", columns, "%.3f", "long_growth");
    Spread(columns, "%.3f", "long_growth");
    MedianRow("resident memory per echo at the end (bytes)", columns, "%.0f", "long_rss");
    Spread(columns, "%.0f", "long_rss");
    MedianRow("heap per echo at the end (bytes)", columns, "%.0f", "long_heap");
    std::printf("Stop during a loopback sweep, click to Idle (%d clicks a round)\n", stops);
    MedianRow("median of the round (ms)", columns, "%.2f", "stop_ms");
    Spread(columns, "%.2f", "stop_ms");
    Row("worst click of all rounds (ms)", columns, "%.2f",
        [](const Column& c) { return c.Highest("stop_worst_ms"); });
    std::printf("Start-up, launch to the first painted window (5 launches)\n");
    MedianRow("median (ms)", columns, "%.1f", "startup_ms");
    Row("worst (ms)", columns, "%.1f", [](const Column& c) { return c.Highest("startup_ms"); });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argc, argv);
    return ParentMain(argc, argv);
}
