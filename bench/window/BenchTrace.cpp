// What the summary's trace of a whole run costs: painting an address of
// 1 M echoes (ms a frame) shown whole, zoomed to a hundredth and zoomed to
// 200 echoes, beside the trace of the last 24 echoes; putting the 1 M
// echoes into the trace's series; and reading them from a run file on the
// reader's thread, for a run of one host and for a range of 256 addresses
// (its 1 M echoes, of which the address has 1/256). Medians of R rounds,
// with their range. Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise. No network.
//
//   bench_trace [--rounds R] [--echoes N] [--png FOLDER]
//
// --png writes the three views of the last round as pictures there.
#include <QApplication>
#include <QImage>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/window/Figure.h"
#include "frontend/RunTraceSource.h"
#include "results/run/RunStore.h"
#include "results/window/SummaryTrace.h"
#include "results/window/TraceSeries.h"

namespace {

using bench::Clock;
using bench::Figure;
using bench::Ms;

// Milliseconds a frame of `trace`, painted `frames` times into an image;
// `changed`: each after the series changed (its bins walked again), as
// while a run's echoes come, else a repaint of the same view.
double Paint(results::SummaryTrace& trace, int frames, bool changed = false) {
    QImage image(trace.size(), QImage::Format_ARGB32_Premultiplied);
    const auto began = Clock::now();
    for (int i = 0; i < frames; ++i) {
        if (changed) trace.SeriesChanged(QStringLiteral("10.0.0.1"), QString());
        trace.render(&image);
    }
    return Ms(Clock::now() - began) / frames;
}

std::vector<results::TraceEcho> Echoes(std::size_t n) {
    std::mt19937 random(7);
    std::vector<results::TraceEcho> out;
    out.reserve(n);
    double rtt = 5000;
    const std::int64_t start = 1'766'300'000'000;
    for (std::size_t i = 0; i < n; ++i) {
        rtt = std::clamp(rtt + std::normal_distribution<double>(0, 300)(random), 200.0, 80000.0);
        const bool lost = random() % 100 == 0;
        out.push_back(
            {start + static_cast<std::int64_t>(i) * 10, lost ? 0u : static_cast<std::uint32_t>(rtt), !lost});
    }
    return out;
}

// A run file of `echoes` echoes over `addresses` addresses from
// 10.0.0.1 on, saved at `saved`.
void WriteRun(const std::string& folder, std::size_t echoes, std::uint32_t addresses,
              const std::string& saved) {
    run::RunSettings settings;
    settings.start = "10.0.0.1";
    settings.startedUs = 1'766'300'000'000'000;
    run::RunStore store(folder, settings);
    for (std::size_t i = 0; i < echoes; ++i) {
        run::EchoNumbers e;
        e.timeUs = settings.startedUs + static_cast<std::int64_t>(i) * 1000;
        e.address = 0x0A000001u + static_cast<std::uint32_t>(i % addresses);
        e.status = i % 97 == 5 ? 11010 : 0;
        e.rttUs = e.status ? 0 : 1000 + static_cast<std::int64_t>(i % 5000);
        e.pass = static_cast<std::int64_t>(i / addresses) + 1;
        store.Add(e, "");
    }
    store.Flush();
    store.SaveTo(saved);
}

// Seconds to read every echo of 10.0.0.1 from the file at `path`.
double ReadAll(const std::string& path, std::size_t& got) {
    RunTraceSource source([path] { return path; }, false);
    std::vector<results::TraceEcho> read;
    results::TraceSource::Reach reach;
    const auto began = Clock::now();
    source.Start({"10.0.0.1", true, 0x0A000001u});
    for (;;) {
        source.Take(read, reach);
        if (!reach.reading) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // as the window's frames take it
    }
    got = read.size();
    return Ms(Clock::now() - began) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    std::size_t n = 1'000'000;
    std::string png;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--echoes") == 0) n = static_cast<std::size_t>(std::atoll(argv[i + 1]));
        if (std::strcmp(argv[i], "--png") == 0) png = argv[i + 1];
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    const std::vector<results::TraceEcho> echoes = Echoes(n);
    results::TraceSeries series;
    Figure fill, whole, hundredth, few, last24, wholeChanged, hundredthChanged;
    for (int r = 0; r < rounds; ++r) {
        const auto began = Clock::now();
        series.Clear();
        for (const auto& e : echoes) series.Add(e);
        fill.v.push_back(Ms(Clock::now() - began));

        results::SummaryTrace trace;
        trace.resize(1000, 300);
        std::vector<results::SummarySample> samples;
        for (std::size_t i = echoes.size() - 24; i < echoes.size(); ++i)
            samples.push_back(
                {echoes[i].atMs, echoes[i].rttMicros / 1000, echoes[i].rttMicros, echoes[i].answered});
        trace.SetTrace(QStringLiteral("10.0.0.1"), samples);
        last24.v.push_back(Paint(trace, 40));
        trace.SetWholeRun(&series);
        trace.SeriesChanged(QStringLiteral("10.0.0.1"), QString());
        wholeChanged.v.push_back(Paint(trace, 20, true));
        whole.v.push_back(Paint(trace, 20));
        if (!png.empty() && r == rounds - 1)
            trace.grab().save(QString::fromStdString(png + "/trace-whole.png"));
        trace.ZoomBy(0.01);
        hundredthChanged.v.push_back(Paint(trace, 20, true));
        hundredth.v.push_back(Paint(trace, 20));
        if (!png.empty() && r == rounds - 1)
            trace.grab().save(QString::fromStdString(png + "/trace-hundredth.png"));
        trace.ZoomBy(200.0 / (static_cast<double>(n) / 100));
        few.v.push_back(Paint(trace, 40));
        if (!png.empty() && r == rounds - 1)
            trace.grab().save(QString::fromStdString(png + "/trace-few.png"));
    }
    std::printf("The summary's trace, 1000 x 300, %zu echoes (%zu bins of %llu):\n", n, series.Bins().size(),
                static_cast<unsigned long long>(series.EchoesPerBin()));
    last24.Print("last 24 echoes (today's default view), a frame", "ms");
    wholeChanged.Print("whole run shown whole, a frame after new echoes", "ms");
    whole.Print("whole run shown whole, a repaint", "ms");
    hundredthChanged.Print("whole run zoomed to a hundredth, a frame after new echoes", "ms");
    hundredth.Print("whole run zoomed to a hundredth, a repaint", "ms");
    few.Print("whole run zoomed to 200 echoes, a frame", "ms");
    fill.Print("putting the echoes into the series", "ms");

    const std::string folder =
        std::filesystem::temp_directory_path() / ("vantrel-bench-trace-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (const std::uint32_t addresses : {1u, 256u}) {
        const std::string saved = folder + "/run-" + std::to_string(addresses) + ".vantrel";
        WriteRun(folder, n, addresses, saved);
        Figure read;
        std::size_t got = 0;
        for (int r = 0; r < rounds; ++r) read.v.push_back(ReadAll(saved, got));
        const std::string what = "reading the address's " + std::to_string(got) + " echoes of " +
                                 std::to_string(n) + " (" + std::to_string(addresses) + " addresses)";
        read.Print(what.c_str(), "s");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
