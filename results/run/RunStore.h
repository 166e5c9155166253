// The current run's database: a temporary SQLite file in the run cache
// folder (RunCache.h) that every echo of the run goes into, from Start until
// the run is cleared or the program ends, when the file is removed.
//
// Add never waits for the disk: echoes go onto a bounded queue, and a writer
// thread of the store's own writes them to a database in WAL mode, one
// transaction for what gathered in the last 20 ms (or 8192 echoes, when they
// come faster). Only when the writer has fallen a whole queue behind does
// Add wait for it. A write that fails (a full disk, a file
// system gone read-only) is not retried and nothing is silently dropped:
// the next Add, Flush or Finish raises ERunError with the system's reason,
// and the echoes the database did not take are kept in memory, so Save
// still writes every echo added.
//
// It holds echoes, not rows or lines: what the window shows is not its
// business. One thread calls it (the window's); the writer is its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "results/run/RunEcho.h"

struct sqlite3;
struct sqlite3_stmt;

namespace run {

class RunStore {
public:
    // How many echoes may wait for the writer before Add waits.
    static constexpr std::size_t kQueueCapacity = 65536;

    // Makes a new run file in `folder` (RunCacheFolder()) holding the run's
    // settings, and starts the writer. Raises ERunError, leaving no file,
    // when the file cannot be made or written.
    RunStore(const std::string& folder, const RunSettings& settings,
             std::size_t queueCapacity = kQueueCapacity);
    // Stops the writer and removes the file (echoes still queued go with it).
    ~RunStore();
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    // Queues one echo. Raises ERunError once a write has failed (the echo is
    // still kept for Save), and rtl::ERangeError for a value outside the
    // limits of RunEcho.h (the echo is not taken).
    void Add(const RunEcho& echo);
    // Records the run's end; raises as Add.
    void Finish(std::int64_t endedUs);
    // Returns when every echo added so far is in the database; raises
    // ERunError when a write failed.
    void Flush();

    // Writes the run as it is now (finished or under way, all echoes added
    // so far) to `path` through SQLite's backup, replacing the file there in
    // one step: a failed save leaves it as it was. Raises stores::ESaveError
    // with the system's reason. The run goes on while it saves.
    void SaveTo(const std::string& path);

    const std::string& Path() const { return path_; }
    const RunSettings& Settings() const { return settings_; }
    std::uint64_t Added() const { return added_; }
    // The echoes kept in memory because the database did not take them.
    std::size_t Unwritten() const;

private:
    struct Item {
        RunEcho echo;
        std::optional<std::int64_t> endedUs;  // set: the run's end, not an echo
    };

    void Writer();
    void Queue(Item item);                                 // under mutex_
    void WaitWritten(std::unique_lock<std::mutex>& lock);  // the queue written, or a write failed
    // Writes `batch` into `db` in one transaction, its echoes numbered from
    // `firstSeq`; an empty text when it worked, else the reason.
    static std::string WriteBatch(sqlite3* db, sqlite3_stmt* insert, sqlite3_stmt* setEnd,
                                  const std::vector<Item>& batch, std::uint64_t firstSeq,
                                  std::int64_t startedUs);
    [[noreturn]] void RaiseFailed() const;  // under mutex_
    void RemoveFiles() noexcept;

    std::string path_;
    RunSettings settings_;
    std::size_t capacity_;
    std::size_t wakeAt_;  // a batch this large wakes the writer
    int lockFd_ = -1;     // holds the flock that tells other starts this run lives
    struct Connection;
    std::unique_ptr<Connection> db_;  // the writer's; used by no other thread once it runs

    mutable std::mutex mutex_;
    std::condition_variable wake_;      // the writer: work or stop
    std::condition_variable progress_;  // callers: room in the queue, or a batch written
    std::vector<Item> queue_;
    std::size_t inFlight_ = 0;  // taken by the writer, not yet written
    int flushing_ = 0;          // callers waiting for the queue to be written
    std::vector<Item> unwritten_;
    std::string failure_;  // the first write's reason; empty while all is well
    bool stop_ = false;
    std::uint64_t added_ = 0;  // caller's thread only
    std::thread writer_;
};

}  // namespace run
