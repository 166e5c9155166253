// The echoes of one address of a run, read from its database (the current
// run's file, RunStore::Path(), or a saved run that RunFile has checked) for
// the summary's trace of the whole run. It reads on a thread of its own,
// through a read-only connection of its own, so the window never waits for
// the disk and the run's writer is never held up: in WAL mode a reader and
// the writer do not block each other.
//
// The file has no index by address: it reads the echo table in the run's
// order, kStep echoes a statement (a range of seq, the table's own key),
// keeping those of the address, and hands them over in the order read. A
// run that goes on (a live file) is looked at again every kPollMs for the
// echoes its writer has added since; a saved run is read once to its end.
// Echoes the run's writer has not yet written are not in the file: what is
// read reaches as far as Reach says.
//
// At most kPending echoes wait to be taken: the thread waits for the caller
// when it is that far ahead.
//
// Asked for a span (ReadSpan), the same thread reads that span's echoes of
// the address again, before it reads on: the bins of the span (the seq of
// each one's first echo and how many it holds) say where they are. A bin
// whose echoes lie close together (at most kScanRows rows of the table an
// echo) is read as one range of seq; one whose echoes lie far apart (the
// address of a wide sweep: every echo a whole pass after the one before) is
// walked echo by echo: each next echo looked for first where the distance
// between the last two puts it (one row read by its key), then among the
// few rows either side of there, else found by reading on from the last. The walk knows it has them all when
// it has as many as the bin holds, all within its range; else the bin is read as a range after all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace run {

class RunTrace {
public:
    static constexpr std::int64_t kStep = 65536;
    static constexpr std::size_t kPending = std::size_t{1} << 18;
    static constexpr int kPollMs = 200;
    static constexpr std::int64_t kScanRows = 16;

    // One echo as the trace wants it.
    struct Echo {
        std::int64_t endUs;  // its send plus its round trip: microseconds since 1970-01-01 UTC
        std::int64_t rttUs;
        std::uint32_t status;  // 0 for a reply
        std::int64_t seq = 0;  // its number in the run

        bool operator==(const Echo&) const = default;
    };
    struct Reach {
        bool reading = true;           // not yet at the file's end as last seen
        std::int64_t upToUs = 0;       // the send time of the last echo of the run read
        std::uint64_t echoesSeen = 0;  // echoes of the run (all addresses) read through
        std::string error;             // the reason, once it stopped on a failure
    };

    // Reads the echoes of `address` (with the name `name`, empty when
    // pinged by address) from the database at `path`; `live`: the run's
    // current file, which its writer still adds to (opened read-only),
    // else a saved run (opened read-only and immutable).
    RunTrace(const std::string& path, bool live, std::uint32_t address, const std::string& name);
    // Stops the thread and closes the connection.
    ~RunTrace();
    RunTrace(const RunTrace&) = delete;
    RunTrace& operator=(const RunTrace&) = delete;

    // Moves the echoes read since the last call to the end of `out`, and
    // says how far the reading is.
    void Take(std::vector<Echo>& out, Reach& reach);

    struct SpanBin {
        std::int64_t firstSeq = 0;  // the seq of its first echo of the address
        std::uint32_t echoes = 0;   // its echoes of the address
    };
    // Reads the echoes of the bins, the last one ending at `lastSeq`, in
    // place of any span asked for before (empty: none).
    void ReadSpan(std::vector<SpanBin> bins, std::int64_t lastSeq);
    // True once the span asked for last is read: moves its echoes to the
    // end of `out`, or gives the reason it could not be read.
    bool TakeSpan(std::vector<Echo>& out, std::string& error);
    // The rows of the table the last span read went through, and the
    // statements it took; for benchmarks.
    std::uint64_t SpanRows() const { return spanRows_.load(); }
    std::uint64_t SpanStatements() const { return spanStatements_.load(); }

private:
    struct Statements;
    void Read();
    // Reads the span asked for, if any is waiting; false on a failure.
    bool ServeSpan(Statements& st);

    std::string path_;
    bool live_;
    std::uint32_t address_;
    std::string name_;

    std::mutex mutex_;
    std::condition_variable wake_;  // the thread: stop, or room to read into
    std::vector<Echo> pending_;     // under mutex_
    Reach reach_;                   // under mutex_
    bool stop_ = false;             // under mutex_
    // The span asked for (under mutex_) and what was read of it.
    std::vector<SpanBin> spanBins_;
    std::int64_t spanLast_ = 0;
    std::atomic<std::uint64_t> spanAsked_{0};  // counts the spans asked for
    std::uint64_t spanServed_ = 0;             // the thread's own
    std::uint64_t spanRead_ = 0;               // under mutex_: the span spanEchoes_ holds
    std::vector<Echo> spanEchoes_;             // under mutex_
    std::string spanError_;                    // under mutex_
    std::atomic<std::uint64_t> spanRows_{0}, spanStatements_{0};
    std::thread thread_;
};

}  // namespace run
