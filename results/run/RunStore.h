// The current run's database: a temporary SQLite file in the run cache
// folder (RunCache.h) that every echo of the run goes into, from Start until
// the run is cleared or the program ends, when the file is removed.
//
// Add never waits for the disk and, on its usual path, takes no lock,
// allocates nothing and makes no system call: an echo goes as a record of
// plain numbers into a ring allocated with the store, its name as a small
// number into a table of the names met (a run meets one or a few). A writer
// thread of the store's own takes what gathered in the last 20 ms (or 8192
// echoes, when they come faster) and writes it to a database in WAL mode in
// one transaction; Add wakes it only when it went idle or a batch is full.
// Only when the writer has fallen a whole ring behind does Add wait for it.
// A write that fails (a full disk, a file system gone read-only) is not
// retried and nothing is silently dropped: the next Add, Flush or Finish
// raises ERunError with the system's reason, and the echoes the database did
// not take are kept in memory, so Save still writes every echo added.
//
// It holds echoes, and the few lines of the log that are not an echo's in
// their place among them (AddLine), not rows: what the window shows is not
// its business. One thread calls it (the window's); the writer is its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "results/run/RunEcho.h"

struct sqlite3;
struct sqlite3_stmt;

namespace run {

class RunStore {
public:
    // How many echoes may wait for the writer before Add waits: the ring's
    // records, 48 bytes each (it starts at 8192 and grows to this only when
    // the writer falls behind), and as many again while a batch is written.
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
    void Add(const RunEcho& echo) { Add(echo, echo.name, echo.texts ? &*echo.texts : nullptr); }
    // The same with the name apart (empty when pinged by address), so that
    // a caller keeping it elsewhere makes no copy of it; `texts` for the
    // few echoes whose numbers do not tell their texts.
    void Add(const EchoNumbers& echo, std::string_view name, const EchoTexts* texts = nullptr);
    // Queues a line of the run's log that is not an echo's, after the
    // echoes added so far. Raises rtl::ERangeError for a text outside the
    // limits of RunEcho.h (the line is not taken); a failed write it leaves
    // to the next Add, Flush or Finish to raise (the line is kept for Save).
    void AddLine(std::string_view text);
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
    // The echoes, from the first, that the database holds for good (their
    // transaction committed); any thread may ask.
    std::uint64_t Written() const { return written_.load(std::memory_order_acquire); }
    // Reads echoes `first` (0 is the run's first) to `first + count - 1`,
    // all below Written(), back from the database through a read-only
    // connection of its own, which the writer goes on beside (WAL); on the
    // caller's thread. False, with `out` cut short, when they cannot be read.
    bool ReadBack(std::uint64_t first, std::size_t count, std::vector<RunEcho>& out);
    // The echoes kept in memory because the database did not take them.
    std::size_t Unwritten() const;

private:
    // One record of the ring: an echo with its name as an index into
    // names_, the run's end (its time in timeUs), or a log line (its text
    // as an index into lines_, in `texts`).
    enum Kind : std::uint8_t { kEcho, kEnd, kLine };
    struct Slot {
        std::int64_t timeUs;
        std::int64_t rttUs;
        std::int64_t pass;
        std::uint32_t address;
        std::uint16_t status;     // at most limits::kStatus
        std::uint16_t replySize;  // at most limits::kReplySize
        std::uint32_t endMs;      // at most limits::kEnd
        std::uint32_t name;
        std::uint32_t texts;  // an index into texts_, or 0: none; a line's into lines_
        std::uint8_t ttl;
        std::uint8_t tos;
        Kind kind;
    };
    static_assert(sizeof(Slot) == 48, "a log line's kind and an echo's end cost its record nothing");
    // What the writer is doing, for Add to know when to wake it; kWoken:
    // Add has woken it, and need not again until the writer says otherwise.
    enum WriterState : int { kWriting, kIdle, kGathering, kWoken };

    void Push(const Slot& slot);                           // into the ring, or kept when a write failed
    void PushSlow(const Slot& slot);                       // the ring full or a write failed
    void Grow(std::uint64_t head);                         // a larger ring; under mutex_
    std::uint32_t NameIndex(std::string_view name);        // a name other than the last echo's
    void Wake();                                           // the writer, once it idles or a batch is full
    void WakeWriter();                                     // the notification itself
    void WaitWritten(std::unique_lock<std::mutex>& lock);  // the ring written, or a write failed
    void KeepRing();  // after a failure: the ring's records to unwritten_; under mutex_
    void Writer();
    // Writes `slots` into `db` in one transaction, its echoes numbered from
    // `firstSeq` and its lines from `firstLineSeq`, kRowsAtOnce echoes a
    // step through `insertMany` where it is given; an empty text when it
    // worked, else the reason.
    struct Statements {
        sqlite3_stmt* insert;
        sqlite3_stmt* insertMany;  // null: one echo a step
        sqlite3_stmt* insertTexts;
        sqlite3_stmt* setEnd;
        sqlite3_stmt* insertLine;
    };
    struct Batch {
        const std::vector<std::string>& names;
        const std::vector<EchoTexts>& texts;
        const std::vector<std::string>& lines;
        std::uint64_t firstSeq;
        std::uint64_t firstLineSeq;
        std::int64_t startedUs;
    };
    static std::string WriteBatch(sqlite3* db, const Statements& statements, const Slot* slots,
                                  std::size_t count, const Batch& batch);
    [[noreturn]] void RaiseFailed() const;  // under mutex_
    void RemoveFiles() noexcept;

    std::string path_;
    RunSettings settings_;
    std::size_t capacity_;
    std::size_t wakeAt_;  // a batch this large wakes the writer
    int lockFd_ = -1;     // holds the flock that tells other starts this run lives
    struct Connection;
    std::unique_ptr<Connection> db_;  // the writer's; used by no other thread once it runs

    // The ring: the caller writes records at head_, the writer takes them
    // from tail_; both count records from the run's start.
    // ring_ and ringSize_ change on the caller's thread, under mutex_.
    std::unique_ptr<Slot[]> ring_;
    std::size_t ringSize_ = 0;
    std::uint64_t tailPos_ = 0;  // the writer's next record within the ring; under mutex_
    alignas(64) std::atomic<std::uint64_t> head_{0};  // written by the caller
    std::uint64_t headPos_ = 0;                       // caller's: head_ within the ring
    std::uint64_t tailSeen_ = 0;                      // caller's: tail_ as last read
    alignas(64) std::atomic<std::uint64_t> tail_{0};  // written by the writer
    std::atomic<int> state_{kWriting};
    std::atomic<bool> failed_{false};        // failure_ is set
    std::atomic<std::uint64_t> written_{0};  // echoes committed
    alignas(64) mutable std::mutex mutex_;
    std::condition_variable wake_;      // the writer: work or stop
    std::condition_variable progress_;  // callers: room in the ring, or a batch written
    std::uint64_t done_ = 0;            // records written (or kept after a failure); under mutex_
    int flushing_ = 0;                  // callers waiting for the ring to be written; under mutex_
    bool ringKept_ = false;             // the ring's records moved to unwritten_; caller's, under mutex_
    std::vector<Slot> unwritten_;       // under mutex_
    std::string failure_;               // the first write's reason; empty while all is well; under mutex_
    bool stop_ = false;                 // under mutex_

    // The names met: names_[0] is the empty name. The caller appends under
    // mutex_; the writer copies new ones under it before a batch.
    std::vector<std::string> names_;
    struct NameHash {
        using is_transparent = void;  // looked up by a string_view, without a copy
        std::size_t operator()(std::string_view name) const noexcept {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> nameIndex_;  // caller's
    // The texts of the echoes that have any: texts_[0] is unused. The
    // caller appends under mutex_; the writer copies new ones under it.
    std::vector<EchoTexts> texts_;
    // The log lines' texts, likewise (lines_[i] the line of a slot with
    // texts == i).
    std::vector<std::string> lines_;
    struct Reader;
    std::unique_ptr<Reader> reader_;  // ReadBack's, opened when first needed
    std::string lastName_;            // caller's: the last echo's name
    std::uint32_t lastIndex_ = 0;
    std::uint64_t added_ = 0;  // caller's thread only
    std::thread writer_;
};

}  // namespace run
