// Open Run of a long run through the real main window, offscreen: a run
// file of N echoes (default 10,000,000) is made through the run database
// and saved, then opened as "Open Run…" does. Prints the time from the call
// to the opened window's first paint (the checks that read the whole file
// run apart meanwhile; the time they take is printed too), the resident
// memory the window added,
// and the milliseconds a frame of its list and its log take when scrolled
// to the middle and to the end (a scroll-bar step and a repaint, median and
// worst of 20 frames each). No echo is sent.
//
//   bench_open_run [--echoes N] [--file PATH] [--make PATH]
//
// --file: open this saved run instead of making one; --make: only make the
// run file, at PATH.
//
//   bench_open_run --run N
//
// Instead: a run of N echoes to 127.0.0.1 through the main window, with the
// run's database on, and the resident memory above the empty window at
// 1 M, 10 M and the end. It sends real echoes, so it runs only in the
// network namespace scripts/netns-run makes for it.
//
//   bench_open_run --rows N
//
// Instead: N rows kept as records handed to the main window's list, with a
// row writer of this bench's own and the loop given a pass every 65,536
// rows, as a run hands them over: no echo, no run file. Prints the resident
// memory above the empty window at 1 M, 10 M, 100 M and the end, then the
// list's frames scrolled to its middle and end.
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/run/SweepRun.h"
#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "frontend/RunWindow.h"
#include "platform/icmp/IcmpModule.h"
#include "platform/stores/RecordWriter.h"
#include "platform/vcl/Vcl.h"
#include "results/run/RunCache.h"
#include "results/run/RunFile.h"
#include "results/run/RunStore.h"
#include "tests/support/netns/TestNet.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Settle(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        vcl::Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The first paint of any widget outside the main window: when the loop is
// back after it.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* main) : main_(main) { qApp->installEventFilter(this); }
    bool Done() const { return done_; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            auto* widget = qobject_cast<QWidget*>(object);
            if (widget && widget->window() != main_) {
                seen_ = true;
                QTimer::singleShot(0, this, [this] { done_ = true; });
            }
        }
        return false;
    }

private:
    QWidget* main_;
    bool seen_ = false;
    bool done_ = false;
};

// A run of a /16 sweep: one reply in three, a name on one echo in ten.
std::string MakeRun(std::uint64_t echoes, const std::string& folder) {
    const run::RunSettings settings = sweep_run::Settings();
    run::RunStore store(folder, settings);
    for (std::uint64_t i = 0; i < echoes; ++i) store.Add(sweep_run::Echo(i, settings.startedUs));
    store.Finish(settings.startedUs + static_cast<std::int64_t>(echoes) * 15);
    const std::string path = folder + "/bench.vantrel";
    store.SaveTo(path);
    return path;
}

// Frames of `area` scrolled to `fraction` of its range and stepped on from
// there: each a step of the scroll bar and a repaint, in ms.
void Frames(const char* what, QAbstractScrollArea* area, double fraction) {
    QScrollBar* bar = area->verticalScrollBar();
    const int target = bar->minimum() + static_cast<int>((bar->maximum() - bar->minimum()) * fraction);
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        const int value = fraction >= 1.0 ? target - 20 + i : target + i;
        const auto start = Clock::now();
        bar->setValue(i == 0 ? target : value);
        area->viewport()->repaint();
        ms.push_back(Ms(Clock::now() - start));
    }
    const double jump = ms.front();
    ms.erase(ms.begin());
    std::sort(ms.begin(), ms.end());
    std::printf("%-4s %-7s jump there %7.2f ms, a frame after: median %6.2f ms, worst %6.2f ms\n", what,
                fraction >= 1.0 ? "end" : "middle", jump, ms[ms.size() / 2], ms.back());
}

// Rows whose cells follow from their record's number, as a run's would
// from its echo book.
struct NumberedRows : stores::RowWriter {
    std::size_t Cells(std::uint32_t) const override { return 6; }
    void WriteCell(std::uint32_t record, std::size_t column, std::string& out) const override {
        switch (column) {
            case 0:
                out = "127.0." + std::to_string(record / 256 % 256) + "." + std::to_string(record % 256);
                break;
            case 1: out = std::to_string(record % 900); break;
            case 2: out = "64"; break;
            case 3: out = "Type (0)"; break;
            case 4: out = "Received"; break;
            default: out = "32"; break;
        }
    }
};

}  // namespace

// Rows handed to the main window's list alone: resident memory as it grows.
int ManyRows(std::uint64_t rows) {
    vcl::TListView* list = KorvidForm->ListView1;
    NumberedRows writer;
    list->SetRowWriter(&writer);
    const double empty = sweep_run::ResidentMb();
    std::printf("%-12s %12s\n", "rows", "+MB");
    std::uint64_t next = 1'000'000;
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < rows; ++i) {
        list->Items().AddRecord(static_cast<std::uint32_t>(i));
        if ((i + 1) % 65536 == 0 || i + 1 == rows) vcl::Application->ProcessMessages();
        if (i + 1 == next) {
            Settle(200);  // the view has learnt of every row
            std::printf("%-12llu %12.1f\n", static_cast<unsigned long long>(next),
                        sweep_run::ResidentMb() - empty);
            std::fflush(stdout);
            next *= 10;
        }
    }
    Settle(200);
    std::printf("%-12llu %12.1f (end: %.1f s in all)\n", static_cast<unsigned long long>(rows),
                sweep_run::ResidentMb() - empty, Ms(Clock::now() - start) / 1000.0);
    auto* area = qobject_cast<QAbstractScrollArea*>(list->Widget());
    for (const double fraction : {0.5, 1.0}) Frames("list", area, fraction);
    std::printf("resident memory after scrolling %+.1f MB\n", sweep_run::ResidentMb() - empty);
    list->Items().Clear();
    list->SetRowWriter(nullptr);
    return 0;
}

// The run through the main window: resident memory as it grows.
int LongRun(std::uint64_t echoes) {
    KorvidForm->edtFrom->SetText("127.0.0.1");
    KorvidForm->chkEnd->SetChecked(false);
    KorvidForm->edtTimes->SetText(std::to_string(echoes));
    KorvidForm->edtTimeout->SetText("1000");
    const double empty = sweep_run::ResidentMb();
    std::printf("%-12s %12s %10s\n", "echoes", "+MB", "echoes/s");
    std::uint64_t next = 1'000'000;
    auto lap = Clock::now();
    std::uint64_t lapFrom = 0;
    const auto start = Clock::now();
    // The rows counted from a timer, which the run's loop serves between echoes.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const std::uint64_t n = static_cast<std::uint64_t>(KorvidForm->ListView1->Items().Count());
        if (n >= next && next <= echoes) {
            const auto now = Clock::now();
            std::printf("%-12llu %12.1f %10.0f\n", static_cast<unsigned long long>(n),
                        sweep_run::ResidentMb() - empty,
                        static_cast<double>(n - lapFrom) / (Ms(now - lap) / 1000.0));
            std::fflush(stdout);
            lap = now;
            lapFrom = n;
            next *= 10;
        }
    });
    poll.start(50);
    KorvidForm->btnStart->Click();
    poll.stop();
    const std::uint64_t n = static_cast<std::uint64_t>(KorvidForm->ListView1->Items().Count());
    std::printf("%-12llu %12.1f %10.0f (end: %.1f s in all)\n", static_cast<unsigned long long>(n),
                sweep_run::ResidentMb() - empty, static_cast<double>(n) / (Ms(Clock::now() - start) / 1000.0),
                Ms(Clock::now() - start) / 1000.0);
    return n == echoes ? 0 : 1;
}

int main(int argc, char** argv) {
    std::uint64_t echoes = 10'000'000;
    std::uint64_t longRun = 0;
    std::uint64_t manyRows = 0;
    std::string file;
    std::string make;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--echoes") == 0 && i + 1 < argc) {
            echoes = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
            file = argv[++i];
        } else if (std::strcmp(argv[i], "--make") == 0 && i + 1 < argc) {
            make = argv[++i];
        } else if (std::strcmp(argv[i], "--run") == 0 && i + 1 < argc) {
            longRun = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            manyRows = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(
                stderr,
                "usage: bench_open_run [--echoes N] [--file PATH] [--make PATH] | --run N | --rows N\n");
            return 2;
        }
    }
    std::string pattern = std::filesystem::current_path().string() + "/bench-open-run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("bench_open_run: mkdtemp");
        return 1;
    }
    const std::string folder = pattern;
    // The run cache of this bench alone.
    ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (longRun > 0) {
        const std::string problem = testnet::IsolationProblem();
        if (!problem.empty()) {
            std::fprintf(stderr,
                         "bench_open_run --run refuses to run: %s\n(run it through scripts/netns-run)\n",
                         problem.c_str());
            std::filesystem::remove_all(folder);
            return 1;
        }
    }
    int status = 0;
    try {
        if (file.empty() && longRun == 0 && manyRows == 0) {
            const auto start = Clock::now();
            file = MakeRun(echoes, run::RunCacheFolder());
            std::printf("made a run of %llu echoes in %.1f s: %s\n", static_cast<unsigned long long>(echoes),
                        Ms(Clock::now() - start) / 1000.0, file.c_str());
            if (!make.empty()) {
                std::filesystem::rename(file, make);
                std::filesystem::remove_all(folder);
                return 0;
            }
        }
        int qtArgc = 1;
        vcl::TApplication application(qtArgc, argv);
        vcl::Application->Initialize();
        // The form's engine loads "icmp.dll" by name, as at start-up; no echo is sent.
        icmpapi::RegisterIcmpModule();
        vcl::Application->CreateForm(KorvidForm);
        vcl::Application->CreateForm(AboutBox);
        KorvidForm->Show();
        Settle(300);
        if (manyRows > 0) {
            status = ManyRows(manyRows);
            std::filesystem::remove_all(folder);
            return status;
        }
        if (longRun > 0) {
            status = LongRun(longRun);
            std::filesystem::remove_all(folder);
            return status;
        }
        {
            const auto checkStart = Clock::now();
            const run::RunFile checked(file);
            std::printf("the file's checks alone: %.0f ms\n", Ms(Clock::now() - checkStart));
        }
        const double before = sweep_run::ResidentMb();
        FirstPaint painted(KorvidForm->Widget());
        const auto start = Clock::now();
        KorvidForm->OpenRun(file);
        const auto opened = Clock::now();
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!painted.Done() && Clock::now() < deadline) vcl::Application->HandleMessage();
        const auto shown = Clock::now();
        std::printf(
            "Open Run to first paint: %.0f ms (of which the first checks and the window %.0f ms); "
            "resident memory %+.1f MB\n",
            Ms(shown - start), Ms(opened - start), sweep_run::ResidentMb() - before);
        TRunWindow* window = KorvidForm->RunWindows().back();
        while (!window->Checked() && Clock::now() < deadline + std::chrono::seconds(60))
            vcl::Application->HandleMessage();
        std::printf("the whole file's checks, apart, done %.0f ms after the call\n",
                    Ms(Clock::now() - start));
        std::printf("rows %d, lines %d\n", window->ListView1->Items().Count(),
                    window->DisplayMemo->Lines().Count());
        std::printf("resident memory once checked %+.1f MB\n", sweep_run::ResidentMb() - before);
        const auto areas = window->Widget()->findChildren<QAbstractScrollArea*>();
        for (QAbstractScrollArea* area : areas) {
            if (qobject_cast<QHeaderView*>(area)) continue;  // a list's column header: it does not scroll
            const bool list = window->ListView1->Widget() == area;
            for (const double fraction : {0.5, 1.0}) Frames(list ? "list" : "log", area, fraction);
            std::printf("resident memory after scrolling the %s %+.1f MB\n", list ? "list" : "log",
                        sweep_run::ResidentMb() - before);
        }
        std::printf("resident memory after scrolling %+.1f MB\n", sweep_run::ResidentMb() - before);
        const auto summaryStart = Clock::now();
        const std::size_t addresses = window->Summary().Addresses();
        std::printf("the summary (%zu addresses) when first asked for: %.0f ms\n", addresses,
                    Ms(Clock::now() - summaryStart));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_open_run: %s\n", e.what());
        status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
