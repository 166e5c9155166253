// A saved run (.vantrel), opened to be read. The file is taken for hostile
// until it has passed every check: it is opened read-only and immutable (no
// journal is rolled back, no file is made beside it), with SQLite's
// defensive mode on and schema code trusted for nothing; then its size
// against its header, PRAGMA integrity_check, its marks and version, its
// schema byte for byte, and every value of the run, of every echo and of
// every log line against the limits in RunEcho.h. Any failure raises ERunFileError with a
// clear reason; nothing is read from a file that failed.
//
// It reads; it never writes the file, and it shows nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "results/run/RunEcho.h"

namespace run {

class RunFile {
public:
    // What the constructor checks: everything above (kWhole), or all but
    // what reads the whole file (kFirst: integrity_check, every echo's
    // values and numbering), for a reader that shows the run at once and
    // checks the whole of it apart, with a RunFile of its own. The echo
    // count of kFirst is the last echo's number.
    enum class Checks { kWhole, kFirst };

    // `cancel`, when given and set from another thread, stops the checks
    // early with ERunFileError.
    explicit RunFile(const std::string& path, Checks checks = Checks::kWhole,
                     const std::atomic<bool>* cancel = nullptr);
    ~RunFile();
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    const RunSettings& Settings() const { return settings_; }
    const std::string& Path() const { return path_; }
    std::uint64_t EchoCount() const { return count_; }
    // The file's version (docs/run-file.md): 1, 2 or 3.
    int Version() const { return version_; }
    // The log's lines that are not an echo's, in the log's order, each
    // after as many echoes as it says (at most EchoCount()); none for a
    // file without them. Read and checked with the first checks: a run
    // has few.
    const std::vector<LogLine>& Lines() const { return lines_; }

    // Calls `each` for the echoes `first` (0 is the run's first echo) to
    // `first + count - 1`, or to the last one, in the run's order. Raises
    // ERunFileError when the file changed under it and a value fails.
    void Read(std::uint64_t first, std::uint64_t count,
              const std::function<void(const RunEcho&)>& each) const;

private:
    // Whether every echo keeps to the limits and they are numbered without
    // a gap; their count into `count`.
    bool EchoesHold(std::uint64_t& count) const;
    // Reads the log lines into lines_, each checked; raises when one fails.
    void ReadLines();

    struct Connection;
    std::unique_ptr<Connection> db_;
    std::string path_;
    RunSettings settings_;
    std::uint64_t count_ = 0;
    int version_ = 0;
    bool hasLines_ = false;  // the file has the log_line table
    std::vector<LogLine> lines_;
};

}  // namespace run
