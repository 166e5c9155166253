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
#pragma once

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

    // One echo as the trace wants it.
    struct Echo {
        std::int64_t endUs;  // its send plus its round trip: microseconds since 1970-01-01 UTC
        std::int64_t rttUs;
        std::uint32_t status;  // 0 for a reply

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

private:
    void Read();

    std::string path_;
    bool live_;
    std::uint32_t address_;
    std::string name_;

    std::mutex mutex_;
    std::condition_variable wake_;  // the thread: stop, or room to read into
    std::vector<Echo> pending_;     // under mutex_
    Reach reach_;                   // under mutex_
    bool stop_ = false;             // under mutex_
    std::thread thread_;
};

}  // namespace run
