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

#include "results/run/RunStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Resident memory in MB, from /proc/self/statm.
double ResidentMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::uint64_t FileBytes(const std::string& path) {
    std::uint64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat info {};
        if (stat((path + suffix).c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
    }
    return total;
}

// An echo of a sweep of a /16 at 1 ms: one answering host in three, the
// rest timed out, names on one echo in ten (as a run of one host gives).
run::RunEcho Echo(std::uint64_t i, std::int64_t startedUs) {
    run::RunEcho e;
    e.timeUs = startedUs + static_cast<std::int64_t>(i) * 15;
    e.address = 0x7F000000u + static_cast<std::uint32_t>(i % 65536);
    e.name = i % 10 == 0 ? "localhost" : "";
    e.status = i % 3 == 0 ? 0 : 11010;
    e.rttUs = e.status == 0 ? static_cast<std::int64_t>(i % 900) : 0;
    e.ttl = e.status == 0 ? 64 : 0;
    e.replySize = e.status == 0 ? 32 : 0;
    e.pass = static_cast<std::int64_t>(i / 65536) + 1;
    return e;
}

std::uint64_t Count(const char* text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "bench_run: not a count: %s\n", text);
        std::exit(2);
    }
    return v;
}

// The caller's side of Add: bursts small enough for the ring, timed, each
// followed by an untimed Flush so that no Add waits for the writer.
int CallerCost(const std::string& folder, std::uint64_t echoes) {
    try {
        run::RunSettings settings;
        settings.start = "127.0.0.0";
        settings.end = "127.0.255.255";
        settings.timeoutMs = 1;
        settings.size = 32;
        settings.repeatCount = -1;
        settings.startedUs = 1'766'300'000'000'000;
        run::RunStore store(folder, settings);
        constexpr std::uint64_t kBurst = 4096;
        std::vector<run::RunEcho> burst(kBurst);
        Clock::duration inAdd{};
        for (std::uint64_t from = 0; from < echoes; from += kBurst) {
            const std::uint64_t n = std::min(kBurst, echoes - from);
            for (std::uint64_t i = 0; i < n; ++i) {
                burst[i] = Echo(from + i, settings.startedUs);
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
            echoes = Count(argv[++i]);
        } else if (arg == "--save-at" && i + 1 < argc) {
            saveAt = Count(argv[++i]);
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else if (arg == "--caller") {
            caller = i + 1 < argc && argv[i + 1][0] != '-' ? Count(argv[++i]) : 1'000'000;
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
    const double emptyMb = ResidentMb();
    std::printf("%-14s %12s %14s %12s %10s\n", "echoes", "echoes/s", "bytes/echo", "resident MB", "+MB");

    int status = 0;
    try {
        run::RunSettings settings;
        settings.start = "127.0.0.0";
        settings.end = "127.0.255.255";
        settings.timeoutMs = 1;
        settings.size = 32;
        settings.repeatCount = -1;
        settings.startedUs = 1'766'300'000'000'000;
        run::RunStore store(folder, settings);
        const auto start = Clock::now();
        auto lapStart = start;
        std::uint64_t lapFrom = 0;
        std::uint64_t nextReport = 1'000'000;
        for (std::uint64_t i = 0; i < echoes; ++i) {
            store.Add(Echo(i, settings.startedUs));
            const std::uint64_t n = i + 1;
            if (n == saveAt || n == nextReport || n == echoes) {
                store.Flush();
                const auto now = Clock::now();
                const double rate = static_cast<double>(n - lapFrom) / Seconds(now - lapStart);
                const double mb = ResidentMb();
                std::printf("%-14llu %12.0f %14.1f %12.1f %10.1f\n", static_cast<unsigned long long>(n), rate,
                            static_cast<double>(FileBytes(store.Path())) / static_cast<double>(n), mb,
                            mb - emptyMb);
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
