// Sweeps with echoes in flight, in a namespace lab of the benchmark's own:
//
//   - a sparse /24 through the main window (Qt's offscreen platform):
//     192.0.2.1 .. 192.0.2.254, five addresses answered by a responder of
//     our own after 20 ms (the delay is the responder's: no netem), the other
//     249 silent; one pass with "Echoes at once" 256 at time-outs 4000 ms and
//     1000 ms, in alternating rounds (medians). Beside it the one-at-a-time
//     time, estimated from one pass over a /28 of the same lab (one of its 14
//     addresses answering) at 1000 ms; and fping / nmap where they are
//     installed (this benchmark installs nothing), each round beside ours;
//   - Stop clicked with 256 echoes in flight: from the click to Idle;
//   - loopback 127.0.0.0/16 through the ICMP library: 64 echoes in flight
//     (sends not spaced: the one-a-millisecond pacing would make this a
//     measure of the clock) against the one-at-a-time IcmpSendEcho loop and
//     a bare sendto/poll/recvmsg loop, in alternating chunks; then the heap
//     and the cost per echo over a run of about a million echoes in flight;
//     then the same with the lab's loopback answering on another core
//     (AnswerOnAnotherCore), as a network's far end would.
//
// It runs only inside a network namespace of its own (scripts/netns-run).
//
//   bench_flight [--rounds R] [--million N] [--loopback-only]
#include <arpa/inet.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareLoop.h"
#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/icmp/IcmpAhead.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/icmp/IcmpModule.h"
#include "platform/kernel/Kernel.h"
#include "platform/vcl/Vcl.h"
#include "tests/platform/icmp/HostileHost.h"
#include "tests/support/netns/TestNet.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "median (lowest, highest)" of the rounds.
std::string Spread(const std::vector<double>& v, const char* format = "%.3f") {
    if (v.empty()) return "none";
    char m[32], lo[32], hi[32];
    std::snprintf(m, sizeof m, format, Median(v));
    std::snprintf(lo, sizeof lo, format, *std::min_element(v.begin(), v.end()));
    std::snprintf(hi, sizeof hi, format, *std::max_element(v.begin(), v.end()));
    return std::string(m) + " (" + lo + " to " + hi + ")";
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Settle(int ms = 100) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        vcl::Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The sparse lab: 192.0.2.0/24 routed to a namespace that owns five of its
// addresses and forwards nothing (so the rest vanish without an error); a
// responder there answers each echo to those five after 20 ms, from the
// address it was sent to.
const char* const kAnswering[] = {"192.0.2.10", "192.0.2.60", "192.0.2.110", "192.0.2.160", "192.0.2.210"};

struct SparseLab {
    explicit SparseLab(testnet::TestNet& net) {
        testnet::TestNet::Host& lab = net.AddHost("sparse");
        const auto ends = net.Link(nullptr, "10.9.0.1/30", &lab, "10.9.0.2/30");
        for (const char* a : kAnswering)
            net.Ip(&lab, {"addr", "add", std::string(a) + "/32", "dev", ends.second});
        net.Ip(nullptr, {"route", "add", "192.0.2.0/24", "via", "10.9.0.2"});
        responder = std::make_unique<hostile::HostileHost>(net, lab);
        for (int i = 0; i < 20000; ++i)
            responder->Expect([](const hostile::Request& r) {
                return std::vector<hostile::Send>{
                    {std::chrono::milliseconds(20),
                     hostile::Ip(r.to, r.from, hostile::EchoReply(r.id, r.seq, r.data))}};
            });
    }
    std::unique_ptr<hostile::HostileHost> responder;
};

int IndexOf(std::int32_t value) {
    for (std::size_t i = 0; i < std::size(TKorvidForm::kEchoesAtOnceValues); ++i)
        if (TKorvidForm::kEchoesAtOnceValues[i] == value) return static_cast<int>(i);
    return 0;
}

struct RangeResult {
    double seconds = 0;
    int rows = 0;
    int received = 0;
};

RangeResult RangeThroughWindow(const std::string& from, const std::string& to, int timeoutMs,
                               int echoesAtOnce) {
    KorvidForm->EchoesAtOnceChoose(nullptr, IndexOf(echoesAtOnce));
    KorvidForm->edtFrom->SetText(from);
    KorvidForm->chkEnd->SetChecked(true);
    KorvidForm->edtTo->SetText(to);
    KorvidForm->edtTimes->SetText("1");
    KorvidForm->edtSize->SetText("64");
    KorvidForm->edtTimeout->SetText(std::to_string(timeoutMs));
    const auto start = Clock::now();
    KorvidForm->btnStart->Click();
    RangeResult r;
    r.seconds = Seconds(Clock::now() - start);
    auto items = KorvidForm->ListView1->Items();
    r.rows = items.Count();
    for (int i = 0; i < r.rows; ++i)
        if (items.Item(i).SubItems().Strings(3) == "Received") ++r.received;
    return r;
}

// Whether another program is installed (this benchmark installs nothing).
bool Installed(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Another program's time for the same sweep, run in this namespace against
// the lab's addresses.
double Timed(const std::string& command) {
    const auto start = Clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) < 0) return 0;
    return Seconds(Clock::now() - start);
}

// Stop clicked from outside the run, as a user's click is, once every echo
// of the first wave is out; from the click to the run's return.
double StopWithEchoesInFlight(int echoesAtOnce) {
    KorvidForm->EchoesAtOnceChoose(nullptr, IndexOf(echoesAtOnce));
    KorvidForm->edtFrom->SetText("192.0.2.1");
    KorvidForm->chkEnd->SetChecked(true);
    KorvidForm->edtTo->SetText("192.0.2.254");
    KorvidForm->edtTimes->SetText("-1");
    KorvidForm->edtTimeout->SetText("4000");
    QWidget* const stop = KorvidForm->btnStop->Widget();
    std::atomic<long long> clickNs{0};
    std::thread clicker([&clickNs, stop, echoesAtOnce] {
        std::this_thread::sleep_for(std::chrono::milliseconds(echoesAtOnce + 300));
        QMetaObject::invokeMethod(
            stop,
            [stop, &clickNs] {
                clickNs = Clock::now().time_since_epoch().count();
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
    KorvidForm->btnStart->Click();
    const long long idle = Clock::now().time_since_epoch().count();
    clicker.join();
    return (idle - clickNs) / 1e6;
}

// --- Loopback through the library -------------------------------------------

std::uint32_t Loopback(int i) { return htonl(0x7f000001u + static_cast<std::uint32_t>(i)); }

class FlightLoop {
public:
    explicit FlightLoop(int inFlight)
        : inFlight_(inFlight), payload_(bench::Payload()), reply_(28 + bench::kPayload) {
        handle_ = icmpapi::IcmpCreateFile();
        if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("IcmpCreateFile failed");
        icmpapi::IcmpSetSendGap(handle_, 0);
        options_.Ttl = 64;
    }
    ~FlightLoop() { icmpapi::IcmpCloseHandle(handle_); }

    // As the range run does: the next addresses handed on, then one call an
    // address, in order.
    bench::Result Run(int first, int count, int wrap = 65534) {
        bench::Result r;
        const auto start = Clock::now();
        int handed = first;
        for (int i = first; i < first + count; ++i) {
            for (; handed < first + count && handed < i + inFlight_; ++handed)
                icmpapi::IcmpSendEchoAhead(handle_, Loopback(handed % wrap), payload_.data(), bench::kPayload,
                                           &options_, bench::kTimeoutMs);
            r.answered += static_cast<int>(icmpapi::IcmpSendEcho(
                handle_, Loopback(i % wrap), payload_.data(), bench::kPayload, &options_, reply_.data(),
                static_cast<DWORD>(reply_.size()), bench::kTimeoutMs));
        }
        r.seconds = Seconds(Clock::now() - start);
        return r;
    }

private:
    int inFlight_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::vector<std::uint8_t> payload_;
    std::vector<std::uint8_t> reply_;
    icmpapi::TIPOptionInformation options_{};
};

std::size_t Heap() { return mallinfo2().uordblks; }

// On loopback the kernel answers an echo inside the sendto() that sends it,
// on the sender's core, so there is no wait for echoes in flight to
// overlap. With receive packet steering on the lab's lo, the packets that
// loopback hands back are taken in on another core, as a network's far end
// and a network card would take the answering off the sender's core: this
// thread is kept on its core, and lo steers to the next one. Says why not
// where that cannot be had (one core, no sysfs to mount).
std::string AnswerOnAnotherCore() {
    const int here = ::sched_getcpu();
    cpu_set_t mine;
    if (here < 0 || ::sched_getaffinity(0, sizeof mine, &mine) != 0) return "no core to stay on";
    int other = -1;
    for (int cpu = here + 1; cpu < CPU_SETSIZE * 2 && other < 0; ++cpu)
        if (CPU_ISSET(cpu % CPU_SETSIZE, &mine) && cpu % CPU_SETSIZE != here) other = cpu % CPU_SETSIZE;
    if (other < 0 || other >= 32) return "no second core";
    // sysfs shows the devices of the namespace that mounts it: our own
    // mount namespace, so the machine's /sys stays as it is.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        return std::string("no sysfs of the lab's own: ") + std::strerror(errno);
    FILE* f = std::fopen("/sys/class/net/lo/queues/rx-0/rps_cpus", "w");
    if (!f) return std::string("no rps_cpus: ") + std::strerror(errno);
    const bool written = std::fprintf(f, "%x", 1u << other) > 0;
    if (std::fclose(f) != 0 || !written) return std::string("rps_cpus not written: ") + std::strerror(errno);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0)
        return "could not stay on core " + std::to_string(here);
    std::printf("(sender on core %d, lo's packets taken in on core %d)\n", here, other);
    return {};
}

// The bare loop's rate on plain loopback, for the run answered on another
// core to be held against too: there the bare loop waits for the other
// core, and is much the slower.
double plainBareRate = 0;

int Loopbacks(int rounds, long long million, bool elsewhere) {
    std::printf("\n== Loopback 127.0.0.1 .. 127.0.255.254 through the ICMP library, datagram socket%s\n",
                elsewhere ? ", answered on another core" : "");
    testnet::TestNet net;
    net.AllowDatagramIcmp(true);
    if (elsewhere) {
        const std::string why = AnswerOnAnotherCore();
        if (!why.empty()) {
            std::printf("not measured: %s\n", why.c_str());
            return 0;
        }
    }
    FlightLoop flight(64);
    bench::LibraryLoop oneAtATime;
    bench::BareLoop bare(false);
    constexpr int kCount = 65534;
    constexpr int kChunk = 4096;
    std::vector<double> vsLibrary, vsBare, roundVsLibrary, roundVsBare;
    bench::Result f, l, b;
    for (int round = 0; round < rounds; ++round) {
        bench::Result rf0, rl0, rb0;  // this round's
        for (int first = 0; first < kCount; first += kChunk) {
            const int n = std::min(kChunk, kCount - first);
            // Each takes its turn at being first over a chunk.
            const int turn = (first / kChunk + round) % 3;
            bench::Result rf, rl, rb;
            for (int k = 0; k < 3; ++k) {
                const int which = (turn + k) % 3;
                if (which == 0) rf = flight.Run(first, n);
                if (which == 1) rl = oneAtATime.Run(first, n);
                if (which == 2) rb = bare.Run(first, n);
            }
            f.Add(rf);
            l.Add(rl);
            b.Add(rb);
            rf0.Add(rf);
            rl0.Add(rl);
            rb0.Add(rb);
            vsLibrary.push_back(rf.Rate() / rl.Rate());
            vsBare.push_back(rf.Rate() / rb.Rate());
        }
        roundVsLibrary.push_back(rf0.Rate() / rl0.Rate());
        roundVsBare.push_back(rf0.Rate() / rb0.Rate());
    }
    std::printf("%-34s %12s %10s\n", "", "echoes/s", "answered");
    std::printf("%-34s %12.0f %10d\n", "64 in flight (IcmpSendEchoAhead)", f.Rate(), f.answered);
    std::printf("%-34s %12.0f %10d\n", "one at a time (IcmpSendEcho)", l.Rate(), l.answered);
    std::printf("%-34s %12.0f %10d\n", "bare sendto/poll/recvmsg loop", b.Rate(), b.answered);
    std::printf(
        "in flight against one at a time: %.2fx (median of %zu chunks %.2fx); against the bare loop: "
        "%.2fx (median %.2fx); target at least 2x the bare loop\n",
        f.Rate() / l.Rate(), vsLibrary.size(), Median(vsLibrary), f.Rate() / b.Rate(), Median(vsBare));
    std::printf(
        "rounds' ratios, median (lowest to highest) of %d: against one at a time %s, against the bare "
        "loop %s\n",
        rounds, Spread(roundVsLibrary, "%.2fx").c_str(), Spread(roundVsBare, "%.2fx").c_str());
    if (!elsewhere)
        plainBareRate = b.Rate();
    else if (plainBareRate > 0)
        std::printf("against the bare loop on plain loopback, just before: %.2fx\n",
                    f.Rate() / plainBareRate);

    // The long run: the heap and the cost per echo, pass by pass.
    const int passes = static_cast<int>(std::max(1LL, million / kCount));
    std::printf("\n%d passes over the /16 with 64 in flight (%lld echoes):\n", passes,
                static_cast<long long>(passes) * kCount);
    const std::size_t heap0 = Heap();
    std::vector<double> perEcho;
    std::size_t heapAfterFirst = 0;
    for (int p = 0; p < passes; ++p) {
        const bench::Result r = flight.Run(0, kCount);
        perEcho.push_back(1e6 * r.seconds / kCount);
        if (p == 0) heapAfterFirst = Heap();
    }
    const std::size_t heapEnd = Heap();
    std::printf("cost per echo: first pass %.2f us, last pass %.2f us, median %.2f us\n", perEcho.front(),
                perEcho.back(), Median(perEcho));
    std::printf(
        "heap: %+lld bytes over the first pass (the flight's room, once), %+lld bytes over the "
        "%d passes after it (%.4f bytes an echo)\n",
        static_cast<long long>(heapAfterFirst) - static_cast<long long>(heap0),
        static_cast<long long>(heapEnd) - static_cast<long long>(heapAfterFirst), passes - 1,
        passes > 1 ? (static_cast<double>(heapEnd) - static_cast<double>(heapAfterFirst)) /
                         (static_cast<double>(passes - 1) * kCount)
                   : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    long long million = 1000000;
    bool loopbackOnly = false;
    for (int i = 1; i < argc; i += 2) {
        if (std::strcmp(argv[i], "--loopback-only") == 0) {
            loopbackOnly = true;
            --i;
        } else if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: bench_flight [--rounds R] [--million N] [--loopback-only]\n");
            return 2;
        } else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--million") == 0)
            million = std::max(1LL, std::atoll(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: bench_flight [--rounds R] [--million N] [--loopback-only]\n");
            return 2;
        }
    }
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "bench_flight refuses to run: %s\n(run it through scripts/netns-run)\n",
                     problem.c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    try {
        if (loopbackOnly) return Loopbacks(rounds, million, false) | Loopbacks(rounds, million / 4, true);
        {
            testnet::TestNet net;
            net.AllowDatagramIcmp(true);
            SparseLab lab(net);
            int qtArgc = 1;
            vcl::TApplication application(qtArgc, argv);
            vcl::Application->Initialize();
            icmpapi::RegisterIcmpModule();
            vcl::Application->CreateForm(KorvidForm);
            vcl::Application->CreateForm(AboutBox);
            KorvidForm->Show();
            Settle(300);

            std::printf(
                "== Sparse /24 through the main window: 192.0.2.1 .. 192.0.2.254, 5 answering after 20 ms\n");
            // Each round: the two time-outs and the peers (where installed),
            // each taking its turn at going first.
            std::vector<double> t4000, t1000, fpingTimes, nmapTimes;
            const bool haveFping = Installed("fping");
            const bool haveNmap = Installed("nmap");
            int received = 0, rows = 0;
            for (int r = 0; r < rounds; ++r) {
                for (int k = 0; k < 4; ++k) {
                    switch ((k + r) % 4) {
                        case 0:
                        case 1: {
                            const int timeout = (k + r) % 4 == 0 ? 4000 : 1000;
                            const RangeResult res =
                                RangeThroughWindow("192.0.2.1", "192.0.2.254", timeout, 256);
                            (timeout == 4000 ? t4000 : t1000).push_back(res.seconds);
                            received = res.received;
                            rows = res.rows;
                            break;
                        }
                        case 2:
                            if (haveFping) fpingTimes.push_back(Timed("fping -g 192.0.2.1 192.0.2.254"));
                            break;
                        case 3:
                            if (haveNmap) nmapTimes.push_back(Timed("nmap -sn -PE -n 192.0.2.1-254"));
                            break;
                    }
                }
            }
            const double sending = 0.254;  // 254 sends, one a millisecond
            std::printf(
                "Echoes at once 256, one pass (%d rows, %d received), seconds, median (lowest to highest) of "
                "%d alternating rounds:\n",
                rows, received, rounds);
            std::printf("  time-out 4000 ms: %s (target at most 1.1 x (4 s + %.3f s sending) = %.3f s)\n",
                        Spread(t4000).c_str(), sending, 1.1 * (4 + sending));
            std::printf("  time-out 1000 ms: %s\n", Spread(t1000).c_str());
            std::printf("  fping -g (its defaults), same rounds: %s\n",
                        haveFping ? Spread(fpingTimes).c_str() : "not installed");
            std::printf("  nmap -sn -PE -n, same rounds: %s\n",
                        haveNmap ? Spread(nmapTimes).c_str() : "not installed");
            const RangeResult small = RangeThroughWindow("192.0.2.1", "192.0.2.14", 1000, 1);
            // 13 silent and 1 answering in the /28: per silent address about the
            // time-out, per answering one its round trip.
            const double perSilent = (small.seconds - 0.02) / 13;
            std::printf(
                "One at a time, estimated from one pass over the /28 192.0.2.1 .. 192.0.2.14 at 1000 ms "
                "(%.3f s, %d received): 1000 ms %.1f s, 4000 ms %.1f s\n",
                small.seconds, small.received, 249 * perSilent + 5 * 0.02,
                249 * (perSilent + 3.0) + 5 * 0.02);

            std::vector<double> stops;
            for (int r = 0; r < rounds; ++r) stops.push_back(StopWithEchoesInFlight(256));
            std::printf(
                "\nStop with 256 echoes in flight (time-out 4000 ms), click to Idle, ms, median (lowest to "
                "highest) of %d: %s (target 20 ms)\n",
                rounds, Spread(stops, "%.2f").c_str());
            delete AboutBox;
            AboutBox = nullptr;
            delete KorvidForm;
            KorvidForm = nullptr;
        }
        return Loopbacks(rounds, million, false) | Loopbacks(rounds, million / 4, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_flight: %s\n", e.what());
        return 1;
    }
}
