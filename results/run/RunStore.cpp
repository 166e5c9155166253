#include "results/run/RunStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    "INSERT INTO echo (seq, time_us, address, name, status, rtt_us, ttl, tos, reply_size, pass, end_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr const char* kSetEnd = "UPDATE run SET ended_us = ?1 WHERE id = 1";
constexpr const char* kInsertTexts = "INSERT INTO echo_text (seq, address_text, error) VALUES (?1, ?2, ?3)";
constexpr const char* kInsertLine = "INSERT INTO log_line (seq, after_echo, text) VALUES (?1, ?2, ?3)";
constexpr const char* kReadBack =
    "SELECT echo.seq, time_us, address, name, status, rtt_us, ttl, tos, reply_size, pass, address_text, "
    "error, end_ms "
    "FROM echo LEFT JOIN echo_text ON echo_text.seq = echo.seq WHERE echo.seq >= ?1 ORDER BY echo.seq "
    "LIMIT ?2";

// The writer inserts this many echoes a step where it can: one statement
// for many rows spares it most of the work a statement costs.
constexpr std::size_t kRowsAtOnce = 32;
constexpr int kColumns = 11;

std::string InsertManySql() {
    std::string sql =
        "INSERT INTO echo (seq, time_us, address, name, status, rtt_us, ttl, tos, reply_size, pass, end_ms) "
        "VALUES ";
    for (std::size_t i = 0; i < kRowsAtOnce; ++i)
        sql += i == 0 ? "(?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?)";
    return sql;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

[[noreturn]] void Refuse(const char* what) {
    throw rtl::ERangeError(std::string("The run cannot keep an echo with this ") + what);
}

void CheckNumbers(const EchoNumbers& e, const RunSettings& s) {
    const std::int64_t offset = e.timeUs - s.startedUs;
    if (e.timeUs < 0 || e.timeUs > limits::kTime || offset < -limits::kTime || offset > limits::kTime)
        Refuse("time");
    if (e.status > limits::kStatus) Refuse("status");
    if (e.rttUs < 0 || e.rttUs > limits::kRtt) Refuse("round trip");
    if (e.replySize > limits::kReplySize) Refuse("reply size");
    if (e.pass < 1 || e.pass > limits::kPass) Refuse("pass");
    if (e.endMs < 0 || e.endMs > limits::kEnd) Refuse("end");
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
    sqlite::Stmt insertMany;  // kRowsAtOnce echoes
    sqlite::Stmt setEnd;
    sqlite::Stmt insertTexts;
    sqlite::Stmt insertLine;
    std::uint64_t written = 0;       // echoes in the database
    std::uint64_t linesWritten = 0;  // log lines in the database
};

struct RunStore::Reader {
    sqlite::Db db;
    sqlite::Stmt select;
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
        "; " + schema::kEchoTable + "; " + schema::kEchoTextTable + "; " + schema::kLogLineTable + "; ";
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
    c->insertMany = sqlite::Prepare(c->db.get(), InsertManySql().c_str());
    c->setEnd = sqlite::Prepare(c->db.get(), kSetEnd);
    c->insertTexts = sqlite::Prepare(c->db.get(), kInsertTexts);
    c->insertLine = sqlite::Prepare(c->db.get(), kInsertLine);
    if (!c->insert || !c->insertMany || !c->setEnd || !c->insertTexts || !c->insertLine)
        fail(sqlite3_extended_errcode(c->db.get()));

    // A batch's worth to begin with, allocated, not filled: it grows only
    // when the writer falls behind.
    ringSize_ = wakeAt_;
    ring_ = std::make_unique_for_overwrite<Slot[]>(ringSize_);
    names_.emplace_back();
    texts_.emplace_back();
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
    reader_.reset();
    db_.reset();  // closes the connection before its files go
    if (!path_.empty())
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path_ + suffix).c_str());
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
}

void RunStore::RaiseFailed() const {
    throw ERunError("Cannot write the run to " + Quoted(path_) + ": " + failure_);
}

// The writer is woken for the first record after it went idle and when a
// batch is full; in between it gathers for up to kLinger on its own.
// Only one Add wakes it each time: until it runs, the others see kWoken.
inline void RunStore::Wake() {
    int state = state_.load(std::memory_order_seq_cst);
    if (state != kIdle &&
        (state != kGathering ||
         head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_relaxed) < wakeAt_))
        return;
    if (state_.compare_exchange_strong(state, kWoken, std::memory_order_seq_cst)) WakeWriter();
}

void RunStore::WakeWriter() {
    std::lock_guard lock(mutex_);
    wake_.notify_one();
}

// The usual path reads two atomics and writes one: no lock, no system call.
inline void RunStore::Push(const Slot& slot) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tailSeen_ >= ringSize_ || failed_.load(std::memory_order_acquire)) {
        tailSeen_ = tail_.load(std::memory_order_acquire);
        if (head - tailSeen_ >= ringSize_ || failed_.load(std::memory_order_acquire)) {
            PushSlow(slot);
            return;
        }
    }
    ring_[headPos_] = slot;
    if (++headPos_ == ringSize_) headPos_ = 0;
    // Sequentially consistent with the writer's state: either it sees this
    // record before it sleeps, or Wake sees that it sleeps.
    head_.store(head + 1, std::memory_order_seq_cst);
    Wake();
}

void RunStore::Add(const EchoNumbers& echo, std::string_view name, const EchoTexts* texts) {
    CheckNumbers(echo, settings_);
    std::uint32_t textsIndex = 0;
    if (texts != nullptr) {
        for (const std::string* text : {&texts->addressText, &texts->error})
            if (text->size() > limits::kText || !limits::IsPlainText(*text)) Refuse("text");
        if (texts_.size() > UINT32_MAX) Refuse("text (too many in one run)");
        std::lock_guard lock(mutex_);
        textsIndex = static_cast<std::uint32_t>(texts_.size());
        texts_.push_back(*texts);
    }
    Slot slot;
    slot.timeUs = echo.timeUs;
    slot.rttUs = echo.rttUs;
    slot.pass = echo.pass;
    slot.address = echo.address;
    slot.status = static_cast<std::uint16_t>(echo.status);
    slot.replySize = static_cast<std::uint16_t>(echo.replySize);
    slot.endMs = static_cast<std::uint32_t>(echo.endMs);
    slot.name = name == std::string_view(lastName_) ? lastIndex_ : NameIndex(name);
    slot.texts = textsIndex;
    slot.ttl = echo.ttl;
    slot.tos = echo.tos;
    slot.kind = kEcho;
    ++added_;
    Push(slot);
}

void RunStore::Finish(std::int64_t endedUs) {
    settings_.endedUs = endedUs;
    Slot slot{};
    slot.timeUs = endedUs;
    slot.kind = kEnd;
    Push(slot);
}

// Lines are few (a name that could not be looked up, the engine's message):
// the text is kept under the lock, and the record says where it goes among
// the echoes by its place in the ring.
void RunStore::AddLine(std::string_view text) {
    if (text.size() > limits::kLine || !limits::IsPlainText(text))
        throw rtl::ERangeError("The run cannot keep this log line");
    Slot slot{};
    slot.kind = kLine;
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= UINT32_MAX) throw rtl::ERangeError("The run cannot keep more log lines");
        slot.texts = static_cast<std::uint32_t>(lines_.size());
        lines_.emplace_back(text);
    }
    try {
        Push(slot);
    } catch (const ERunError&) {
        // Kept beside the file; the next Add, Flush or Finish says so.
    }
}

// A run meets one name, or a few: the last one is compared (in Add), the
// others looked up, and a name met for the first time is checked and kept.
std::uint32_t RunStore::NameIndex(std::string_view name) {
    std::uint32_t index = 0;
    if (!name.empty()) {
        const auto found = nameIndex_.find(name);
        if (found != nameIndex_.end()) {
            index = found->second;
        } else {
            if (name.size() > limits::kText || !limits::IsPlainText(name)) Refuse("name");
            if (names_.size() > UINT32_MAX) Refuse("name (too many names in one run)");
            index = static_cast<std::uint32_t>(names_.size());
            {
                std::lock_guard lock(mutex_);
                names_.emplace_back(name);
            }
            nameIndex_.emplace(std::string(name), index);
        }
    }
    lastName_.assign(name);
    lastIndex_ = index;
    return index;
}

void RunStore::PushSlow(const Slot& slot) {
    std::unique_lock lock(mutex_);
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (failure_.empty() && ringSize_ < capacity_) Grow(head);
    if (failure_.empty()) {
        wake_.notify_one();  // a full ring is a full batch
        progress_.wait(lock, [this, head] {
            return head - tail_.load(std::memory_order_acquire) < ringSize_ || !failure_.empty();
        });
    }
    if (!failure_.empty()) {
        KeepRing();
        unwritten_.push_back(slot);
        RaiseFailed();
    }
    lock.unlock();
    tailSeen_ = tail_.load(std::memory_order_acquire);
    ring_[headPos_] = slot;
    if (++headPos_ == ringSize_) headPos_ = 0;
    head_.store(head + 1, std::memory_order_seq_cst);
    Wake();
}

// A ring twice as large (at most capacity_), holding the same records from
// its start. The writer reads the ring only under mutex_, as this runs.
void RunStore::Grow(std::uint64_t head) {
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    if (head - tail < ringSize_) return;  // the writer made room meanwhile
    const std::size_t size = std::min(capacity_, ringSize_ * 2);
    auto bigger = std::make_unique_for_overwrite<Slot[]>(size);
    const std::size_t first = std::min<std::size_t>(ringSize_ - tailPos_, head - tail);
    std::copy(ring_.get() + tailPos_, ring_.get() + tailPos_ + first, bigger.get());
    std::copy(ring_.get(), ring_.get() + (head - tail - first), bigger.get() + first);
    ring_ = std::move(bigger);
    tailPos_ = 0;
    headPos_ = head - tail;
    ringSize_ = size;
}

void RunStore::WaitWritten(std::unique_lock<std::mutex>& lock) {
    ++flushing_;
    wake_.notify_one();
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    progress_.wait(lock, [this, head] { return done_ == head || !failure_.empty(); });
    --flushing_;
}

void RunStore::Flush() {
    std::unique_lock lock(mutex_);
    WaitWritten(lock);
    if (!failure_.empty()) RaiseFailed();
}

// Once a write failed the writer takes nothing more: what the ring holds
// follows the failed batch, in the order added.
void RunStore::KeepRing() {
    if (ringKept_) return;
    ringKept_ = true;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    std::uint64_t tail = tail_.load(std::memory_order_acquire);
    for (std::uint64_t pos = tailPos_; tail != head; ++tail) {
        unwritten_.push_back(ring_[pos]);
        if (++pos == ringSize_) pos = 0;
    }
    tail_.store(head, std::memory_order_release);
    tailSeen_ = head;
}

std::size_t RunStore::Unwritten() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Slot& slot : unwritten_) n += slot.kind == kEcho ? 1 : 0;
    if (!failure_.empty() && !ringKept_) {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        std::uint64_t tail = tail_.load(std::memory_order_acquire);
        for (std::uint64_t pos = tailPos_; tail != head; ++tail) {
            n += ring_[pos].kind == kEcho ? 1 : 0;
            if (++pos == ringSize_) pos = 0;
        }
    }
    return n;
}

void RunStore::Writer() {
    std::vector<Slot> batch;
    std::vector<std::string> names;  // names_ as far as the batch needs
    std::vector<EchoTexts> texts;    // texts_ likewise
    std::vector<std::string> lines;  // lines_ likewise
    std::uint64_t tail = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Idle until the first record, then a batch gathers.
        state_.store(kIdle, std::memory_order_seq_cst);
        wake_.wait(lock, [this, &tail] { return stop_ || head_.load(std::memory_order_seq_cst) != tail; });
        state_.store(kGathering, std::memory_order_seq_cst);
        wake_.wait_for(lock, kLinger, [this, &tail] {
            return stop_ || flushing_ > 0 || head_.load(std::memory_order_seq_cst) - tail >= wakeAt_;
        });
        state_.store(kWriting, std::memory_order_seq_cst);
        if (stop_) return;
        // The whole ring at once, copied out (at most two runs of records)
        // so that it has room again while the batch is written.
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        batch.clear();
        while (tail != head) {
            const std::uint64_t run = std::min<std::uint64_t>(head - tail, ringSize_ - tailPos_);
            batch.insert(batch.end(), ring_.get() + tailPos_, ring_.get() + tailPos_ + run);
            tail += run;
            tailPos_ += run;
            if (tailPos_ == ringSize_) tailPos_ = 0;
        }
        tail_.store(tail, std::memory_order_release);
        for (std::size_t i = names.size(); i < names_.size(); ++i) names.push_back(names_[i]);
        for (std::size_t i = texts.size(); i < texts_.size(); ++i) texts.push_back(texts_[i]);
        for (std::size_t i = lines.size(); i < lines_.size(); ++i) lines.push_back(lines_[i]);
        progress_.notify_all();  // room in the ring
        const Batch what{names, texts, lines, db_->written + 1, db_->linesWritten + 1, settings_.startedUs};
        lock.unlock();
        const Statements statements{db_->insert.get(), db_->insertMany.get(), db_->insertTexts.get(),
                                    db_->setEnd.get(), db_->insertLine.get()};
        std::string reason = WriteBatch(db_->db.get(), statements, batch.data(), batch.size(), what);
        lock.lock();
        done_ += batch.size();
        if (reason.empty()) {
            for (const Slot& slot : batch) {
                db_->written += slot.kind == kEcho ? 1 : 0;
                db_->linesWritten += slot.kind == kLine ? 1 : 0;
            }
            written_.store(db_->written, std::memory_order_release);
        } else {
            // Kept in the order added: the batch, then what the ring holds
            // behind it (KeepRing, on the caller's thread).
            failure_ = std::move(reason);
            unwritten_.insert(unwritten_.end(), batch.begin(), batch.end());
            failed_.store(true, std::memory_order_release);
        }
        progress_.notify_all();
        if (!failure_.empty()) {
            // Nothing more is written; later records are kept at once.
            wake_.wait(lock, [this] { return stop_; });
            return;
        }
    }
}

std::string RunStore::WriteBatch(sqlite3* db, const Statements& statements, const Slot* slots,
                                 std::size_t count, const Batch& batch) {
    const std::vector<std::string>& names = batch.names;
    const std::vector<EchoTexts>& texts = batch.texts;
    const std::int64_t startedUs = batch.startedUs;
    std::uint64_t seq = batch.firstSeq;
    std::uint64_t lineSeq = batch.firstLineSeq;
    // The echoes of the batch that have texts: their numbers and the texts.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> withTexts;
    // One echo's values from parameter `first` on.
    const auto bind = [&](sqlite3_stmt* s, int first, const Slot& e) {
        const std::string& name = names[e.name];
        if (e.texts != 0) withTexts.emplace_back(seq, e.texts);
        sqlite3_bind_int64(s, first, static_cast<sqlite3_int64>(seq++));
        sqlite3_bind_int64(s, first + 1, e.timeUs - startedUs);
        sqlite3_bind_int64(s, first + 2, e.address);
        sqlite3_bind_text(s, first + 3, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, first + 4, e.status);
        sqlite3_bind_int64(s, first + 5, e.rttUs);
        sqlite3_bind_int(s, first + 6, e.ttl);
        sqlite3_bind_int(s, first + 7, e.tos);
        sqlite3_bind_int64(s, first + 8, e.replySize);
        sqlite3_bind_int64(s, first + 9, e.pass);
        sqlite3_bind_int64(s, first + 10, e.endMs);
    };
    const auto step = [](sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    };
    int rc = sqlite::Exec(db, "BEGIN");
    for (std::size_t i = 0; i < count && rc == SQLITE_OK;) {
        sqlite3_stmt* s = nullptr;
        std::size_t echoes = 0;  // in a row from i, up to kRowsAtOnce
        if (statements.insertMany != nullptr)
            while (echoes < kRowsAtOnce && i + echoes < count && slots[i + echoes].kind == kEcho) ++echoes;
        if (slots[i].kind == kEnd) {
            s = statements.setEnd;
            sqlite3_bind_int64(s, 1, slots[i].timeUs);
            ++i;
        } else if (slots[i].kind == kLine) {
            // After the echoes before it: seq is the next echo's number.
            s = statements.insertLine;
            const std::string& text = batch.lines[slots[i].texts];
            sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(lineSeq++));
            sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(seq - 1));
            sqlite3_bind_text(s, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
            ++i;
        } else if (echoes == kRowsAtOnce) {
            s = statements.insertMany;
            for (std::size_t row = 0; row < kRowsAtOnce; ++row)
                bind(s, static_cast<int>(row) * kColumns + 1, slots[i + row]);
            i += kRowsAtOnce;
        } else {
            s = statements.insert;
            bind(s, 1, slots[i]);
            ++i;
        }
        rc = step(s);
    }
    for (std::size_t i = 0; i < withTexts.size() && rc == SQLITE_OK; ++i) {
        sqlite3_stmt* s = statements.insertTexts;
        const EchoTexts& t = texts[withTexts[i].second];
        sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(withTexts[i].first));
        sqlite3_bind_text(s, 2, t.addressText.data(), static_cast<int>(t.addressText.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 3, t.error.data(), static_cast<int>(t.error.size()), SQLITE_STATIC);
        rc = step(s);
    }
    if (rc == SQLITE_OK) rc = sqlite::Exec(db, "COMMIT");
    if (rc == SQLITE_OK) return {};
    std::string reason = sqlite::Reason(db, rc);
    sqlite::Exec(db, "ROLLBACK");
    return reason;
}

bool RunStore::ReadBack(std::uint64_t first, std::size_t count, std::vector<RunEcho>& out) {
    out.clear();
    if (count == 0) return true;
    if (!reader_) {
        auto reader = std::make_unique<Reader>();
        if (sqlite::Open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, reader->db) != SQLITE_OK)
            return false;
        reader->select = sqlite::Prepare(reader->db.get(), kReadBack);
        if (!reader->select) return false;
        reader_ = std::move(reader);
    }
    sqlite3_stmt* s = reader_->select.get();
    // Reset on every way out: a statement left stepping would hold its read
    // transaction, and the writer's checkpoints could not reuse the WAL.
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() { sqlite3_reset(s); }
    } reset{s};
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(first) + 1);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(count));
    const auto text = [s](int column) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return bytes == nullptr
                   ? std::string()
                   : std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
    };
    int step = SQLITE_ROW;
    while (out.size() < count && (step = sqlite3_step(s)) == SQLITE_ROW) {
        if (static_cast<std::uint64_t>(sqlite3_column_int64(s, 0)) != first + 1 + out.size()) return false;
        RunEcho& e = out.emplace_back();
        e.timeUs = settings_.startedUs + sqlite3_column_int64(s, 1);
        e.address = static_cast<std::uint32_t>(sqlite3_column_int64(s, 2));
        e.name = text(3);
        e.status = static_cast<std::uint32_t>(sqlite3_column_int64(s, 4));
        e.rttUs = sqlite3_column_int64(s, 5);
        e.ttl = static_cast<std::uint8_t>(sqlite3_column_int(s, 6));
        e.tos = static_cast<std::uint8_t>(sqlite3_column_int(s, 7));
        e.replySize = static_cast<std::uint32_t>(sqlite3_column_int64(s, 8));
        e.pass = sqlite3_column_int64(s, 9);
        if (sqlite3_column_type(s, 10) != SQLITE_NULL) e.texts = EchoTexts{text(10), text(11)};
        e.endMs = sqlite3_column_int64(s, 12);
    }
    return out.size() == count;
}

}  // namespace run

namespace run {

void RunStore::SaveTo(const std::string& path) {
    std::vector<Slot> unwritten;
    std::vector<EchoTexts> texts;
    std::vector<std::string> lines;
    std::uint64_t written = 0;
    std::uint64_t linesWritten = 0;
    {
        // Everything added so far, in the database or kept beside it.
        std::unique_lock lock(mutex_);
        WaitWritten(lock);
        if (!failure_.empty()) KeepRing();
        unwritten = unwritten_;
        written = db_->written;
        linesWritten = db_->linesWritten;
        texts = texts_;
        lines = lines_;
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
            sqlite::Stmt insertTexts = sqlite::Prepare(target.get(), kInsertTexts);
            sqlite::Stmt insertLine = sqlite::Prepare(target.get(), kInsertLine);
            if (!insert || !setEnd || !insertTexts || !insertLine)
                fail(sqlite::Reason(target.get(), sqlite3_extended_errcode(target.get())));
            // names_ is appended to on this thread only.
            const Statements statements{insert.get(), nullptr, insertTexts.get(), setEnd.get(),
                                        insertLine.get()};
            const Batch what{names_, texts, lines, written + 1, linesWritten + 1, settings_.startedUs};
            const std::string reason =
                WriteBatch(target.get(), statements, unwritten.data(), unwritten.size(), what);
            if (!reason.empty()) fail(reason);
        }
        target.reset();  // closes before the sync and rename
    }
    file.Commit();  // syncs the data SQLite wrote, renames, syncs the folder
}

}  // namespace run
