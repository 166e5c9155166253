// What a deep zoom into the summary's whole-run trace costs on a long sweep:
// a saved run of a /16 (10 M echoes by default, each address's echoes a pass
// of 65,536 rows apart), the summary window's trace of one address with its
// series kept in at most B bins (so that its bins hold several echoes, as a
// far longer run would have them), zoomed to a span of about six of its
// echoes. Figures, medians of R rounds with their range: the time from the
// zoom to the span's echoes drawn one by one (the reader's thread reading
// them again, the window taking them at its next look), the rows of the
// table read for them and the statements run, against reading the same
// span as one range of seq; and the resident memory the window holds for
// the whole run and for the detail. Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise. No network.
//
//   bench_trace_detail [--rounds R] [--echoes N] [--bins B] [--file PATH]
//
// --file: the saved run to use (made there first when missing).
#include <QApplication>
#include <QElapsedTimer>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/run/SweepRun.h"
#include "bench/window/Figure.h"
#include "frontend/RunTraceSource.h"
#include "frontend/RunWindow.h"
#include "results/SummaryStore.h"
#include "results/run/RunStore.h"
#include "results/run/RunTrace.h"
#include "results/run/Sqlite.h"
#include "results/window/SummaryTrace.h"
#include "results/window/SummaryWindow.h"

namespace {

using bench::Clock;
using bench::Figure;
using bench::Ms;

bool Pump(const std::function<bool()>& done, int seconds = 300) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > until) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 2);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

constexpr std::uint32_t kAddress = 0x7F000005;  // 127.0.0.5

// Milliseconds to read the echoes of the address with seq in [first, last]
// as one range, as the file's own key walks it.
double RangeMs(const std::string& path, std::int64_t first, std::int64_t last, std::size_t& got) {
    run::sqlite::Db db;
    run::sqlite::Open(run::sqlite::ReadOnlyUri(path, true), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, db);
    run::sqlite::Stmt s =
        run::sqlite::Prepare(db.get(),
                             "SELECT time_us, rtt_us, status, seq FROM echo WHERE seq BETWEEN ?1 AND ?2 "
                             "AND address = ?3 AND name = '' ORDER BY seq");
    const auto began = Clock::now();
    sqlite3_bind_int64(s.get(), 1, first);
    sqlite3_bind_int64(s.get(), 2, last);
    sqlite3_bind_int64(s.get(), 3, kAddress);
    got = 0;
    while (sqlite3_step(s.get()) == SQLITE_ROW) ++got;
    return Ms(Clock::now() - began);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::uint64_t n = 10'000'000;
    std::size_t bins = 8;
    std::string file;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--echoes") == 0) n = sweep_run::Count(argv[0], argv[i + 1]);
        if (std::strcmp(argv[i], "--bins") == 0) bins = sweep_run::Count(argv[0], argv[i + 1]);
        if (std::strcmp(argv[i], "--file") == 0) file = argv[i + 1];
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    const run::RunSettings settings = sweep_run::Settings();
    const std::string folder =
        std::filesystem::temp_directory_path() / ("vantrel-bench-detail-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    if (file.empty()) file = folder + "/sweep.vantrel";
    if (!std::filesystem::exists(file)) {
        const auto began = Clock::now();
        run::RunStore store(folder, settings);
        for (std::uint64_t i = 0; i < n; ++i) store.Add(sweep_run::Echo(i, settings.startedUs));
        store.Finish(settings.startedUs + static_cast<std::int64_t>(n) * 15);
        store.SaveTo(file);
        std::printf("made %s: %llu echoes in %.1f s\n", file.c_str(), static_cast<unsigned long long>(n),
                    Ms(Clock::now() - began) / 1000);
    }

    // The summary of the address alone: what the window needs to show it.
    results::SummaryStore summary;
    std::uint64_t ofAddress = 0;
    for (std::uint64_t i = kAddress & 0xFFFF; i < n; i += 65536) {
        const run::RunEcho e = sweep_run::Echo(i, settings.startedUs);
        if (!e.name.empty()) continue;
        summary.Record(TRunWindow::EchoOf(e, settings.size));
        ++ofAddress;
    }
    const double empty = sweep_run::ResidentMb();
    results::SummaryWindow window(summary, QApplication::font());
    window.SetTraceSource(std::make_unique<RunTraceSource>([file] { return file; }, false));
    window.SetWholeRunBins(bins);
    window.Show();
    window.Refresh();
    if (!window.Select("127.0.0.5")) {
        std::fprintf(stderr, "bench_trace_detail: the address is not in the summary\n");
        return 1;
    }
    auto* trace = window.Widget()->findChild<results::SummaryTrace*>();

    Figure whole, fitted, zoom, zoomReads, span, rows, statements, range, rangeRows, memWhole, memDetail;
    std::size_t echoes = 0, fittedEchoes = 0, spanEchoes = 0;
    for (int r = 0; r < rounds; ++r) {
        window.SetWholeRun(false);
        const auto began = Clock::now();
        window.SetWholeRun(true);
        if (!Pump(
                [&] { return !window.WholeRunReading() && window.WholeRunSeries().Echoes() == ofAddress; })) {
            std::fprintf(stderr, "bench_trace_detail: the whole run was not read\n");
            return 1;
        }
        whole.v.push_back(Ms(Clock::now() - began) / 1000);
        echoes = window.WholeRunSeries().Echoes();
        memWhole.v.push_back(sweep_run::ResidentMb() - empty);
        // Shown whole, the address's echoes are few enough to draw one by
        // one: the span of them all is read again.
        if (!Pump([&] { return window.WholeRunDetailNow().drawn != nullptr; })) {
            std::fprintf(stderr, "bench_trace_detail: no detail of the whole\n");
            return 1;
        }
        trace->grab();
        fitted.v.push_back(Ms(Clock::now() - began) / 1000);
        fittedEchoes = window.WholeRunDetailNow().drawn->Echoes();
        memDetail.v.push_back(sweep_run::ResidentMb() - empty);
        // Then zoomed to six echoes in the middle.
        const std::uint64_t reads = window.WholeRunDetailNow().reads;
        const auto zoomed = Clock::now();
        trace->ZoomBy(6.0 / static_cast<double>(echoes), 0.5);
        Pump([&] { return window.WholeRunDetailNow().drawn != nullptr; });
        trace->grab();
        zoom.v.push_back(Ms(Clock::now() - zoomed));
        zoomReads.v.push_back(static_cast<double>(window.WholeRunDetailNow().reads - reads));

        // The reader alone, for the span a deep zoom asks for where the
        // address's echoes outnumber the plot's columns: three bins in the
        // middle of the series.
        const results::TraceSeries& series = window.WholeRunSeries();
        const std::size_t mid = series.Bins().size() / 2, b0 = mid - 1,
                          b1 = std::min(series.Bins().size(), mid + 2);
        std::vector<run::RunTrace::SpanBin> part;
        for (std::size_t i = b0; i < b1; ++i) part.push_back({series.FirstSeq(i), series.Bins()[i].echoes});
        const std::int64_t last = b1 < series.Bins().size() ? series.FirstSeq(b1) - 1 : series.LastSeq();
        run::RunTrace reader(file, false, kAddress, "");
        std::vector<run::RunTrace::Echo> read;
        std::string error;
        const auto asked = Clock::now();
        reader.ReadSpan(part, last);
        while (!reader.TakeSpan(read, error)) std::this_thread::sleep_for(std::chrono::microseconds(100));
        span.v.push_back(Ms(Clock::now() - asked));
        spanEchoes = read.size();
        rows.v.push_back(static_cast<double>(reader.SpanRows()));
        statements.v.push_back(static_cast<double>(reader.SpanStatements()));
        std::size_t got = 0;
        range.v.push_back(RangeMs(file, part.front().firstSeq, last, got));
        rangeRows.v.push_back(static_cast<double>(last - part.front().firstSeq + 1));
        if (got != read.size()) std::fprintf(stderr, "bench_trace_detail: the range gave %zu echoes\n", got);
    }
    std::printf(
        "A deep zoom on a %llu-echo /16 sweep: 127.0.0.5's %zu echoes, its series in at most %zu bins "
        "(%llu echoes a bin)\n",
        static_cast<unsigned long long>(n), echoes, bins,
        static_cast<unsigned long long>(window.WholeRunSeries().EchoesPerBin()));
    whole.Print("\"Whole run\" checked -> the address's series read", "s");
    std::printf("  then shown whole, %zu echoes read again one by one:\n", fittedEchoes);
    fitted.Print("\"Whole run\" checked -> its echoes drawn one by one", "s");
    zoom.Print("then zoomed to six echoes -> drawn", "ms");
    zoomReads.Print("  spans read for that", "");
    std::printf("  the reader alone, a span of three bins (%zu echoes):\n", spanEchoes);
    span.Print("asked -> read", "ms");
    rows.Print("  rows of the table read", "rows");
    statements.Print("  statements run", "");
    range.Print("the same span read as one range of seq", "ms");
    rangeRows.Print("  rows of the table in that range", "rows");
    memWhole.Print("resident memory above the window's start, whole run read", "MB");
    memDetail.Print("  and with its echoes one by one", "MB");
    std::filesystem::remove_all(folder);
    return 0;
}
