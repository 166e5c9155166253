// The run database alone, no network and no window: how fast echoes go in,
// how many bytes an echo takes on the disk, whether resident memory stays
// flat as the run grows, and how long Save Run takes.
//
//   bench_run [--echoes N] [--save-at N] [--folder DIR] [--caller N]
//
// --echoes: the run's length (default 10,000,000; 100,000,000 takes a few
// minutes and about 4 GB of disk). Resident memory is printed at 1 M, 10 M,
// 100 M and at the end; --save-at N saves the run once it holds N echoes
// (default 10,000,000, 0 for no save) and prints how long that took.
// --folder: where the run's file and the saved file go (default a new
// folder under the current one, removed at the end).
// --caller N: instead, what Add costs its caller (the window's thread):
// N echoes (default 1,000,000) added in bursts of 4096 with the writer
// writing beside them, each burst timed and then flushed untimed, so the
// figure is the caller's side alone; every other burst carries a name.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/run/SweepRun.h"
#include "results/run/RunStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The caller's side of Add: bursts small enough for the ring, timed, each
// followed by an untimed Flush so that no Add waits for the writer.
int CallerCost(const std::string& folder, std::uint64_t echoes) {
    try {
        const run::RunSettings settings = sweep_run::Settings();
        run::RunStore store(folder, settings);
        constexpr std::uint64_t kBurst = 4096;
        std::vector<run::RunEcho> burst(kBurst);
        Clock::duration inAdd{};
        for (std::uint64_t from = 0; from < echoes; from += kBurst) {
            const std::uint64_t n = std::min(kBurst, echoes - from);
            for (std::uint64_t i = 0; i < n; ++i) {
                burst[i] = sweep_run::Echo(from + i, settings.startedUs);
                // A range run (no names), or a run of one host by name (the
                // same name on every echo), in turn.
                burst[i].name = from / kBurst % 2 == 1 ? "a-host-by-name.example.test" : "";
            }
            const auto start = Clock::now();
            for (std::uint64_t i = 0; i < n; ++i) store.Add(burst[i]);
            inAdd += Clock::now() - start;
            store.Flush();
        }
        std::printf("the caller's side of Add: %llu echoes, %.1f ns an echo\n",
                    static_cast<unsigned long long>(echoes),
                    Seconds(inAdd) * 1e9 / static_cast<double>(echoes));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_run: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t echoes = 10'000'000;
    std::uint64_t saveAt = 10'000'000;
    std::string folder;
    std::uint64_t caller = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--echoes" && i + 1 < argc) {
            echoes = sweep_run::Count("bench_run", argv[++i]);
        } else if (arg == "--save-at" && i + 1 < argc) {
            saveAt = sweep_run::Count("bench_run", argv[++i]);
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--caller") {
            caller =
                i + 1 < argc && argv[i + 1][0] != '-' ? sweep_run::Count("bench_run", argv[++i]) : 1'000'000;
        } else {
            std::fprintf(stderr,
                         "usage: bench_run [--echoes N] [--save-at N] [--folder DIR] [--caller [N]]\n");
            return 2;
        }
    }
    bool removeFolder = false;
    if (folder.empty()) {
        std::string pattern = std::filesystem::current_path().string() + "/bench-run-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("bench_run: mkdtemp");
            return 1;
        }
        folder = pattern;
        removeFolder = true;
    }
    if (caller > 0) {
        const int status = CallerCost(folder, caller);
        if (removeFolder) std::filesystem::remove_all(folder);
        return status;
    }
    std::printf("bench_run: %llu echoes into the run database in %s (save at %llu)\n",
                static_cast<unsigned long long>(echoes), folder.c_str(),
                static_cast<unsigned long long>(saveAt));
    const double emptyMb = sweep_run::ResidentMb();
    std::printf("%-14s %12s %14s %12s %10s\n", "echoes", "echoes/s", "bytes/echo", "resident MB", "+MB");

    int status = 0;
    try {
        const run::RunSettings settings = sweep_run::Settings();
        run::RunStore store(folder, settings);
        const auto start = Clock::now();
        auto lapStart = start;
        std::uint64_t lapFrom = 0;
        std::uint64_t nextReport = 1'000'000;
        for (std::uint64_t i = 0; i < echoes; ++i) {
            store.Add(sweep_run::Echo(i, settings.startedUs));
            const std::uint64_t n = i + 1;
            if (n == saveAt || n == nextReport || n == echoes) {
                store.Flush();
                const auto now = Clock::now();
                const double rate = static_cast<double>(n - lapFrom) / Seconds(now - lapStart);
                const double mb = sweep_run::ResidentMb();
                std::printf("%-14llu %12.0f %14.1f %12.1f %10.1f\n", static_cast<unsigned long long>(n), rate,
                            static_cast<double>(sweep_run::FileBytes(store.Path())) / static_cast<double>(n),
                            mb, mb - emptyMb);
                std::fflush(stdout);
                if (n == nextReport) nextReport *= 10;
                if (n == saveAt) {
                    const std::string saved = folder + "/saved.vantrel";
                    const auto saveStart = Clock::now();
                    store.SaveTo(saved);
                    const double took = Seconds(Clock::now() - saveStart);
                    struct stat info {};
                    stat(saved.c_str(), &info);
                    std::printf("Save Run of %llu echoes: %.2f s, %.1f MB (%.1f bytes an echo)\n",
                                static_cast<unsigned long long>(n), took,
                                static_cast<double>(info.st_size) / (1024.0 * 1024.0),
                                static_cast<double>(info.st_size) / static_cast<double>(n));
                    std::fflush(stdout);
                    unlink(saved.c_str());
                }
                lapStart = Clock::now();
                lapFrom = n;
            }
        }
        std::printf("in all: %llu echoes in %.1f s, %.0f echoes/s\n", static_cast<unsigned long long>(echoes),
                    Seconds(Clock::now() - start),
                    static_cast<double>(echoes) / Seconds(Clock::now() - start));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_run: %s\n", e.what());
        status = 1;
    }
    if (removeFolder) std::filesystem::remove_all(folder);
    return status;
}
