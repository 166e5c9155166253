// What keeping the run's summary costs a range run through the real main
// window: the same run over loopback, 127.0.0.1 .. 127.0.255.254, with the
// summary not kept, kept with its window closed, and kept with its window
// open (in the run's order, and sorted by a column), in rounds whose order
// turns by one each time, so that every mode runs before and after every
// other. Each round's times are set against the same round's run without
// the summary; the median of those ratios is printed, with the bytes the
// summary holds for each address.
//
// It runs in the network namespace scripts/netns-run made for it and refuses
// to run anywhere else: the window sends real echoes, to 127.0.0.0/8 only.
// Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   bench_summary [--rounds R]
#include <malloc.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/icmp/IcmpModule.h"
#include "platform/vcl/Vcl.h"
#include "results/SummaryStore.h"
#include "results/window/SummaryWindow.h"
#include "tests/support/netns/TestNet.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { Off, Closed, Open, OpenSorted };
const char* const kModeNames[] = {"summary not kept", "kept, window closed", "kept, window open",
                                  "kept, window open, sorted by Avg RTT"};

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long long HeapBytes() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

void Settle(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        vcl::Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct Result {
    double seconds = 0;
    long long heap = 0;  // after the run
    long long echoes = 0;
    std::size_t addresses = 0;
    std::size_t storeBytes = 0;
};

Result RunOnce(Mode mode) {
    TKorvidForm* form = KorvidForm;
    form->Summary().SetKeeping(mode != Mode::Off);
    if (mode == Mode::Open || mode == Mode::OpenSorted) {
        form->SummaryClick(form);
        form->SummaryWindow()->SetSort(mode == Mode::OpenSorted ? results::kColAvgRtt : -1, false);
    } else if (form->SummaryWindow()) {
        form->SummaryWindow()->Close();
    }
    Settle(200);
    const auto t0 = Clock::now();
    form->btnStart->Click();
    const auto t1 = Clock::now();
    Result r;
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.echoes = form->ListView1->Items().Count();
    r.addresses = form->Summary().Addresses();
    r.storeBytes = form->Summary().MemoryBytes();
    // What stays once the window has caught up with the run's end.
    Settle(300);
    r.heap = HeapBytes();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_summary [--rounds R]\n");
            return 2;
        }
    }
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "bench_summary refuses to run: %s\n(run it through scripts/netns-run)\n",
                     problem.c_str());
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    vcl::TApplication application(qtArgc, argv);
    vcl::Application->Initialize();
    // The echo engine loads "icmp.dll" by name, as at the program's start-up.
    icmpapi::RegisterIcmpModule();
    vcl::Application->CreateForm(KorvidForm);
    vcl::Application->CreateForm(AboutBox);
    KorvidForm->Show();
    Settle(300);
    KorvidForm->edtFrom->SetText("127.0.0.1");
    KorvidForm->chkEnd->SetChecked(true);
    KorvidForm->edtTo->SetText("127.0.255.254");
    KorvidForm->edtTimes->SetText("1");
    KorvidForm->edtSize->SetText("64");
    KorvidForm->edtTimeout->SetText("1000");

    const Mode modes[] = {Mode::Off, Mode::Closed, Mode::Open, Mode::OpenSorted};
    constexpr int kModes = 4;
    std::map<int, std::vector<double>> seconds, ratios, heaps;
    std::size_t addresses = 0, storeBytes = 0;
    long long echoes = 0;
    RunOnce(Mode::Off);  // warms the caches and the allocator
    for (int r = 0; r < rounds; ++r) {
        Result results[kModes];
        for (int k = 0; k < kModes; ++k) {
            const int m = (k + r) % kModes;
            results[m] = RunOnce(modes[m]);
        }
        for (int m = 0; m < kModes; ++m) {
            seconds[m].push_back(results[m].seconds);
            ratios[m].push_back(results[m].seconds / results[0].seconds);
            heaps[m].push_back(static_cast<double>(results[m].heap - results[0].heap));
            if (m == 1) {
                addresses = results[m].addresses;
                storeBytes = results[m].storeBytes;
            }
            echoes = results[m].echoes;
        }
    }

    std::printf(
        "Range run 127.0.0.1 .. 127.0.255.254 (%lld echoes), count 1, size 64, %s; %d rounds, "
        "the modes' order turned by one each round\n",
        echoes, std::getenv("QT_QPA_PLATFORM"), rounds);
    std::printf("  %-40s %10s %12s %14s %14s %14s %16s\n", "", "Start to", "echoes a", "against not",
                "median of the", "against not", "heap beyond not");
    std::printf("  %-40s %10s %12s %14s %14s %14s %16s\n", "", "Idle (s)", "second", "kept (medians)",
                "rounds' ratios", "kept (bests)", "kept, an address");
    for (int m = 0; m < kModes; ++m) {
        const double s = Median(seconds[m]);
        const double ratio = Median(ratios[m]);
        const double heap = Median(heaps[m]) / static_cast<double>(std::max<long long>(1, echoes));
        char against[32] = "-", rounds[32] = "-", best[32] = "-", beyond[32] = "-";
        const auto least = [&](int mode) {
            return *std::min_element(seconds[mode].begin(), seconds[mode].end());
        };
        if (m > 0) {
            std::snprintf(against, sizeof against, "%+.1f %%", (s / Median(seconds[0]) - 1) * 100);
            std::snprintf(rounds, sizeof rounds, "%+.1f %%", (ratio - 1) * 100);
            std::snprintf(best, sizeof best, "%+.1f %%", (least(m) / least(0) - 1) * 100);
            std::snprintf(beyond, sizeof beyond, "%.0f B", heap);
        }
        std::printf("  %-40s %10.3f %12.0f %14s %14s %14s %16s\n", kModeNames[m], s, echoes / s, against,
                    rounds, best, beyond);
    }
    std::printf("  every round's ratios, closed: ");
    for (double v : ratios[1]) std::printf(" %.3f", v);
    std::printf("\n  every round's ratios, open:   ");
    for (double v : ratios[2]) std::printf(" %.3f", v);
    std::printf(
        "\n  the store's own accounting: %zu bytes for %zu addresses, %.1f bytes an address (target: at most "
        "256)\n",
        storeBytes, addresses, addresses ? static_cast<double>(storeBytes) / addresses : NAN);
    // The store on its own, free of the machine's noise in the runs above:
    // the same echoes recorded ten times over, without sending anything.
    {
        std::vector<results::EchoResult> captions(static_cast<std::size_t>(std::max<long long>(0, echoes)));
        for (std::size_t i = 0; i < captions.size(); ++i) {
            captions[i].address = static_cast<std::uint32_t>(0x7f000001u + i);
            captions[i].replied = true;
            captions[i].roundTripMicros = static_cast<std::uint32_t>(i % 5) * 1000u;
        }
        results::SummaryStore store;
        const auto t0 = Clock::now();
        for (int pass = 0; pass < 10; ++pass)
            for (std::size_t i = 0; i < captions.size(); ++i) {
                results::EchoResult& echo = captions[i];
                echo.answered = (i + pass) % 7 != 0;
                echo.error = echo.answered ? "" : "Request timed out";
                store.Record(echo);
            }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() /
                          (10.0 * static_cast<double>(captions.size()));
        const double echoNs = Median(seconds[0]) / static_cast<double>(std::max<long long>(1, echoes)) * 1e9;
        std::printf(
            "  the store alone: %.0f ns an echo, %.1f %% of an echo through the window without it (%.0f "
            "ns)\n",
            ns, 100 * ns / echoNs, echoNs);
    }
    std::printf("  targets: at most +5 %% with the window closed, +10 %% with it open\n");
    return 0;
}
