#include "results/run/RunStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/stores/AtomicFile.h"
#include "results/run/RunCache.h"
#include "results/run/RunSchema.h"
#include "results/run/Sqlite.h"

namespace run {

namespace {

// How long the writer lets a batch gather before it writes: long enough that
// a transaction holds many echoes, short enough that they reach the file
// within a frame or two.
constexpr std::chrono::milliseconds kLinger{20};
// A batch this large is written at once.
constexpr std::size_t kWakeAt = 8192;

constexpr const char* kInsertEcho =
    "INSERT INTO echo (seq, time_us, address, name, status, rtt_us, ttl, tos, reply_size, pass) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* kSetEnd = "UPDATE run SET ended_us = ?1 WHERE id = 1";

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

void CheckEcho(const RunEcho& e, const RunSettings& s) {
    const auto bad = [](const char* what) {
        throw rtl::ERangeError(std::string("The run cannot keep an echo with this ") + what);
    };
    const std::int64_t offset = e.timeUs - s.startedUs;
    if (e.timeUs < 0 || e.timeUs > limits::kTime || offset < -limits::kTime || offset > limits::kTime)
        bad("time");
    if (e.name.size() > limits::kText || !limits::IsPlainText(e.name)) bad("name");
    if (e.status > limits::kStatus) bad("status");
    if (e.rttUs < 0 || e.rttUs > limits::kRtt) bad("round trip");
    if (e.replySize > limits::kReplySize) bad("reply size");
    if (e.pass < 1 || e.pass > limits::kPass) bad("pass");
}

// The temporary file beside the target that AtomicFile makes: the backup
// writes into it through SQLite, and AtomicFile then syncs and renames it.
class TempNamingCalls : public stores::SaveCalls {
public:
    int Open(const char* path, int flags, mode_t mode) override {
        const int fd = SaveCalls::Open(path, flags, mode);
        if (fd >= 0 && (flags & O_CREAT) != 0) temp = path;
        return fd;
    }
    std::string temp;
};

}  // namespace

struct RunStore::Connection {
    sqlite::Db db;
    sqlite::Stmt insert;
    sqlite::Stmt setEnd;
    std::uint64_t written = 0;  // echoes in the database
};

RunStore::RunStore(const std::string& folder, const RunSettings& settings, std::size_t queueCapacity)
    : settings_(settings),
      capacity_(queueCapacity == 0 ? 1 : queueCapacity),
      wakeAt_(std::min(capacity_, kWakeAt)) {
    if (settings.start.size() > limits::kText || settings.end.size() > limits::kText ||
        settings.startedUs < 0 || settings.startedUs > limits::kTime || settings.echoesAtOnce < 1)
        throw rtl::ERangeError("The run cannot keep these settings");

    // A new file of our own, closed to others; O_EXCL settles a clash of
    // names, O_NOFOLLOW refuses a link planted in its place.
    for (int attempt = 0; attempt < 100 && lockFd_ < 0; ++attempt) {
        path_ = folder + "/" + NewRunFileName();
        lockFd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (lockFd_ < 0 && errno != EEXIST && errno != EINTR)
            throw ERunError("Cannot keep the run in " + Quoted(folder) + ": " + std::strerror(errno));
    }
    if (lockFd_ < 0)
        throw ERunError("Cannot keep the run in " + Quoted(folder) + ": " + std::strerror(EEXIST));
    // The lock tells a later start that this run's process lives.
    flock(lockFd_, LOCK_EX | LOCK_NB);

    db_ = std::make_unique<Connection>();
    Connection* c = db_.get();
    const auto fail = [this](int rc) {
        const std::string reason = sqlite::Reason(db_->db.get(), rc);
        RemoveFiles();
        throw ERunError("Cannot write the run to " + Quoted(path_) + ": " + reason);
    };
    int rc = sqlite::Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, c->db);
    if (rc != SQLITE_OK) fail(rc);
    // The file goes when the run does: a checkpoint at close would be
    // wasted writing.
    sqlite3_db_config(c->db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    const std::string setup =
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
        "PRAGMA application_id = " +
        std::to_string(schema::kApplicationId) +
        "; PRAGMA user_version = " + std::to_string(schema::kVersion) + "; BEGIN; " + schema::kRunTable +
        "; " + schema::kEchoTable + "; ";
    if ((rc = sqlite::Exec(c->db.get(), setup.c_str())) != SQLITE_OK) fail(rc);
    {
        sqlite::Stmt run =
            sqlite::Prepare(c->db.get(),
                            "INSERT INTO run (id, start_address, end_address, timeout_ms, size, "
                            "repeat_count, echoes_at_once, "
                            "started_us, ended_us) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        if (!run) fail(sqlite3_extended_errcode(c->db.get()));
        sqlite3_bind_text(run.get(), 1, settings.start.data(), static_cast<int>(settings.start.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(run.get(), 2, settings.end.data(), static_cast<int>(settings.end.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int(run.get(), 3, settings.timeoutMs);
        sqlite3_bind_int(run.get(), 4, settings.size);
        sqlite3_bind_int(run.get(), 5, settings.repeatCount);
        sqlite3_bind_int(run.get(), 6, settings.echoesAtOnce);
        sqlite3_bind_int64(run.get(), 7, settings.startedUs);
        if (settings.endedUs) sqlite3_bind_int64(run.get(), 8, *settings.endedUs);
        if ((rc = sqlite3_step(run.get())) != SQLITE_DONE) fail(rc);
    }
    if ((rc = sqlite::Exec(c->db.get(), "COMMIT")) != SQLITE_OK) fail(rc);
    c->insert = sqlite::Prepare(c->db.get(), kInsertEcho);
    c->setEnd = sqlite::Prepare(c->db.get(), kSetEnd);
    if (!c->insert || !c->setEnd) fail(sqlite3_extended_errcode(c->db.get()));

    queue_.reserve(wakeAt_);
    writer_ = std::thread([this] { Writer(); });
}

RunStore::~RunStore() {
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        writer_.join();
    }
    RemoveFiles();
}

void RunStore::RemoveFiles() noexcept {
    db_.reset();  // closes the connection before its files go
    if (!path_.empty())
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path_ + suffix).c_str());
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
}

void RunStore::RaiseFailed() const {
    throw ERunError("Cannot write the run to " + Quoted(path_) + ": " + failure_);
}

void RunStore::Add(const RunEcho& echo) {
    CheckEcho(echo, settings_);
    std::unique_lock lock(mutex_);
    if (failure_.empty() && queue_.size() >= capacity_)
        progress_.wait(lock, [this] { return queue_.size() < capacity_ || !failure_.empty(); });
    ++added_;
    if (!failure_.empty()) {
        unwritten_.push_back(Item{echo, std::nullopt});
        RaiseFailed();
    }
    Queue(Item{echo, std::nullopt});
}

void RunStore::Finish(std::int64_t endedUs) {
    std::unique_lock lock(mutex_);
    settings_.endedUs = endedUs;
    if (!failure_.empty()) {
        unwritten_.push_back(Item{RunEcho{}, endedUs});
        RaiseFailed();
    }
    Queue(Item{RunEcho{}, endedUs});
}

// The writer is woken for the first item after it went idle and when a
// batch is full; in between it gathers for up to kLinger on its own, so a
// caller makes no system call for most echoes.
void RunStore::Queue(Item item) {
    queue_.push_back(std::move(item));
    if (queue_.size() == 1 || queue_.size() == wakeAt_) wake_.notify_one();
}

void RunStore::WaitWritten(std::unique_lock<std::mutex>& lock) {
    ++flushing_;
    wake_.notify_one();
    progress_.wait(lock, [this] { return (queue_.empty() && inFlight_ == 0) || !failure_.empty(); });
    --flushing_;
}

void RunStore::Flush() {
    std::unique_lock lock(mutex_);
    WaitWritten(lock);
    if (!failure_.empty()) RaiseFailed();
}

std::size_t RunStore::Unwritten() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Item& item : unwritten_) n += item.endedUs ? 0 : 1;
    return n;
}

void RunStore::Writer() {
    std::vector<Item> batch;
    batch.reserve(wakeAt_);
    std::unique_lock lock(mutex_);
    for (;;) {
        // Idle until the first item, then a batch gathers.
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        wake_.wait_for(lock, kLinger, [this] { return stop_ || flushing_ > 0 || queue_.size() >= wakeAt_; });
        if (stop_) return;
        // The whole queue at once, by swapping: the callers' lock is held
        // for no copying, and both buffers keep their room.
        batch.swap(queue_);
        inFlight_ = batch.size();
        progress_.notify_all();  // room in the queue
        const std::uint64_t firstSeq = db_->written + 1;
        lock.unlock();
        std::string reason = WriteBatch(db_->db.get(), db_->insert.get(), db_->setEnd.get(), batch, firstSeq,
                                        settings_.startedUs);
        lock.lock();
        inFlight_ = 0;
        if (reason.empty()) {
            for (const Item& item : batch) db_->written += item.endedUs ? 0 : 1;
        } else {
            // Kept in the order added: the batch, then what queued behind it.
            failure_ = std::move(reason);
            unwritten_.insert(unwritten_.end(), std::make_move_iterator(batch.begin()),
                              std::make_move_iterator(batch.end()));
            unwritten_.insert(unwritten_.end(), std::make_move_iterator(queue_.begin()),
                              std::make_move_iterator(queue_.end()));
            queue_.clear();
        }
        batch.clear();
        progress_.notify_all();
        if (!failure_.empty()) {
            // Nothing more is written; later items go to unwritten_ at once.
            wake_.wait(lock, [this] { return stop_; });
            return;
        }
    }
}

std::string RunStore::WriteBatch(sqlite3* db, sqlite3_stmt* insert, sqlite3_stmt* setEnd,
                                 const std::vector<Item>& batch, std::uint64_t firstSeq,
                                 std::int64_t startedUs) {
    int rc = sqlite::Exec(db, "BEGIN");
    std::uint64_t seq = firstSeq;
    for (const Item& item : batch) {
        if (rc != SQLITE_OK) break;
        sqlite3_stmt* s = nullptr;
        if (item.endedUs) {
            s = setEnd;
            sqlite3_bind_int64(s, 1, *item.endedUs);
        } else {
            const RunEcho& e = item.echo;
            s = insert;
            sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(seq++));
            sqlite3_bind_int64(s, 2, e.timeUs - startedUs);
            sqlite3_bind_int64(s, 3, e.address);
            sqlite3_bind_text(s, 4, e.name.data(), static_cast<int>(e.name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(s, 5, e.status);
            sqlite3_bind_int64(s, 6, e.rttUs);
            sqlite3_bind_int(s, 7, e.ttl);
            sqlite3_bind_int(s, 8, e.tos);
            sqlite3_bind_int64(s, 9, e.replySize);
            sqlite3_bind_int64(s, 10, e.pass);
        }
        const int step = sqlite3_step(s);
        sqlite3_reset(s);
        rc = step == SQLITE_DONE ? SQLITE_OK : step;
    }
    if (rc == SQLITE_OK) rc = sqlite::Exec(db, "COMMIT");
    if (rc == SQLITE_OK) return {};
    std::string reason = sqlite::Reason(db, rc);
    sqlite::Exec(db, "ROLLBACK");
    return reason;
}

}  // namespace run

namespace run {

void RunStore::SaveTo(const std::string& path) {
    std::vector<Item> unwritten;
    std::uint64_t written = 0;
    {
        // Everything added so far, in the database or kept beside it.
        std::unique_lock lock(mutex_);
        WaitWritten(lock);
        unwritten = unwritten_;
        written = db_->written;
    }
    const auto fail = [&path](const std::string& reason) -> void {
        throw stores::ESaveError("Cannot save " + Quoted(path) + ": " + reason);
    };

    TempNamingCalls calls;
    stores::AtomicFile file(path, calls);  // checks the target, makes the temporary file beside it
    const std::string temp = calls.temp;
    struct RemoveJournal {
        std::string path;
        ~RemoveJournal() { unlink((path + "-journal").c_str()); }
    } journal{temp};
    {
        sqlite::Db source;
        int rc = sqlite::Open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, source);
        if (rc != SQLITE_OK) fail(sqlite::Reason(source.get(), rc));
        sqlite::Db target;
        rc = sqlite::Open(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, target);
        if (rc != SQLITE_OK) fail(sqlite::Reason(target.get(), rc));
        // One step copies the whole file under one read transaction: a
        // consistent run, while the writer goes on beside it (WAL).
        sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.get(), "main");
        if (backup == nullptr) fail(sqlite::Reason(target.get(), sqlite3_extended_errcode(target.get())));
        rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE) fail(sqlite::Reason(target.get(), rc == SQLITE_OK ? SQLITE_ERROR : rc));
        // A saved run is one file: no WAL beside it.
        rc = sqlite::Exec(target.get(), "PRAGMA journal_mode = DELETE");
        if (rc != SQLITE_OK) fail(sqlite::Reason(target.get(), rc));
        if (!unwritten.empty()) {
            sqlite::Stmt insert = sqlite::Prepare(target.get(), kInsertEcho);
            sqlite::Stmt setEnd = sqlite::Prepare(target.get(), kSetEnd);
            if (!insert || !setEnd)
                fail(sqlite::Reason(target.get(), sqlite3_extended_errcode(target.get())));
            const std::string reason = WriteBatch(target.get(), insert.get(), setEnd.get(), unwritten,
                                                  written + 1, settings_.startedUs);
            if (!reason.empty()) fail(reason);
        }
        target.reset();  // closes before the sync and rename
    }
    file.Commit();  // syncs the data SQLite wrote, renames, syncs the folder
}

}  // namespace run
