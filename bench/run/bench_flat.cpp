// A run's echoes through the stores alone, as the main window feeds them,
// no network and no window: the echo book with the run's database as its
// archive, the list's row store and the log's line store. Prints resident
// memory above the start after 1 M, 10 M and 100 M echoes (flat: the book
// keeps a bounded tail, the stores keep spans), the bytes on disk an echo,
// and how long reading a screenful of rows and lines takes at the run's
// start, middle and end once the tail has moved on.
//
//   bench_flat [--echoes N] [--folder DIR]
//
// --echoes: the run's length (default 100,000,000: a few minutes and about
// 3 GB of disk). --folder: where the run's file goes (default a new folder
// under the current one, removed at the end).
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
#include "platform/stores/RowStore.h"
#include "platform/stores/TextStore.h"
#include "results/EchoText.h"
#include "results/run/RunStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The run's database as the book's archive, as the main window has it.
class Archive : public results::EchoArchive {
public:
    explicit Archive(run::RunStore& store) : store_(store) {}
    std::uint64_t Written() const override { return store_.Written(); }
    bool Read(std::uint64_t first, std::size_t count, std::vector<results::EchoResult>& out) const override {
        out.clear();
        if (!store_.ReadBack(first, count, read_)) return false;
        for (const run::RunEcho& e : read_) {
            results::EchoResult r;
            r.address = e.address;
            r.host = e.name;
            r.size = 32;
            r.replied = true;
            r.answered = e.status == 0;
            r.status = e.status;
            if (!r.answered) r.error = "Request Timed Out.";
            r.roundTripMicros = static_cast<std::uint64_t>(e.rttUs);
            r.dataSize = static_cast<std::uint16_t>(e.replySize);
            r.ttl = e.ttl;
            r.tos = e.tos;
            out.push_back(r);
        }
        return true;
    }

private:
    run::RunStore& store_;
    mutable std::vector<run::RunEcho> read_;
};

// A screenful of rows (all six cells) and of lines from `row` on: the
// milliseconds it took.
double Screenful(const stores::RowStore& rows, const stores::TextStore& lines, std::size_t row) {
    const auto start = Clock::now();
    std::string cell;
    std::size_t bytes = 0;
    for (std::size_t r = row; r < row + 40 && r < rows.Rows(); ++r)
        for (std::size_t c = 0; c < rows.Cells(r); ++c) {
            rows.ReadCell(r, c, cell);
            bytes += cell.size();
        }
    for (std::size_t l = row * 4; l < row * 4 + 40 && l < lines.Size(); ++l) {
        lines.Read(l, cell);
        bytes += cell.size();
    }
    if (bytes == 0) std::printf("(nothing read)\n");
    return Seconds(Clock::now() - start) * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t echoes = 100'000'000;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--echoes" && i + 1 < argc) {
            echoes = sweep_run::Count("bench_flat", argv[++i]);
        } else if (arg == "--folder" && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_flat [--echoes N] [--folder DIR]\n");
            return 2;
        }
    }
    bool removeFolder = false;
    if (folder.empty()) {
        std::string pattern = std::filesystem::current_path().string() + "/bench-flat-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("bench_flat: mkdtemp");
            return 1;
        }
        folder = pattern;
        removeFolder = true;
    }
    int status = 0;
    try {
        const run::RunSettings settings = sweep_run::Settings();
        const double emptyMb = sweep_run::ResidentMb();
        run::RunStore store(folder, settings);
        Archive archive(store);
        results::EchoBook book;
        book.SetArchive(&archive);
        stores::RowStore rows;
        stores::TextStore lines;
        rows.SetWriter(&book);
        lines.SetWriter(&book);
        std::printf(
            "bench_flat: %llu echoes through the book, the row and line stores and the run "
            "database in %s\n",
            static_cast<unsigned long long>(echoes), folder.c_str());
        std::printf("%-12s %10s %12s %12s %10s %12s %12s\n", "echoes", "echoes/s", "bytes/echo", "+MB",
                    "in memory", "start ms", "middle ms");
        const auto start = Clock::now();
        auto lap = start;
        std::uint64_t lapFrom = 0;
        std::uint64_t nextReport = 1'000'000;
        for (std::uint64_t i = 0; i < echoes; ++i) {
            // The request: a record, its row and its "Sending" line.
            results::EchoResult echo;
            echo.address = 0x7F000000u + static_cast<std::uint32_t>(i % 65536);
            echo.host = i % 10 == 0 ? "localhost" : "";
            echo.size = 32;
            const std::uint32_t record = book.Add(echo);
            rows.AddRecordRow(record);
            lines.AppendRecord(record);
            // The reply: the record's four lines instead, and the run's echo.
            echo.replied = true;
            echo.answered = i % 3 == 0;
            echo.status = echo.answered ? 0 : 11010;
            if (!echo.answered) echo.error = "Request Timed Out.";
            echo.roundTripMicros = echo.answered ? i % 900 : 0;
            echo.ttl = echo.answered ? 64 : 0;
            echo.dataSize = echo.answered ? 32 : 0;
            lines.PopBack();
            book.Set(record, echo);
            lines.AppendRecord(record);
            run::EchoNumbers n;
            n.timeUs = settings.startedUs + static_cast<std::int64_t>(i) * 15;
            n.address = echo.address;
            n.status = echo.status;
            n.rttUs = static_cast<std::int64_t>(echo.roundTripMicros);
            n.ttl = echo.ttl;
            n.replySize = echo.dataSize;
            n.pass = static_cast<std::int64_t>(i / 65536) + 1;
            n.endMs = sweep_run::EndMs(n);
            store.Add(n, echo.host);
            const std::uint64_t done = i + 1;
            if (done == nextReport || done == echoes) {
                const auto now = Clock::now();
                const double rate = static_cast<double>(done - lapFrom) / Seconds(now - lap);
                store.Flush();
                const double first = Screenful(rows, lines, 0);
                const double middle = Screenful(rows, lines, rows.Rows() / 2);
                const double mb = sweep_run::ResidentMb();
                std::printf(
                    "%-12llu %10.0f %12.1f %12.1f %10zu %12.2f %12.2f\n",
                    static_cast<unsigned long long>(done), rate,
                    static_cast<double>(sweep_run::FileBytes(store.Path())) / static_cast<double>(done),
                    mb - emptyMb, book.RecordsInMemory(), first, middle);
                std::fflush(stdout);
                if (done == nextReport) nextReport *= 10;
                lap = Clock::now();
                lapFrom = done;
            }
        }
        std::printf("in all: %.1f s; stores: rows %zu B, lines %zu B, book %zu B\n",
                    Seconds(Clock::now() - start), rows.MemoryBytes(), lines.MemoryBytes(),
                    book.MemoryBytes());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_flat: %s\n", e.what());
        status = 1;
    }
    if (removeFolder) std::filesystem::remove_all(folder);
    return status;
}
