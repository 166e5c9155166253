#include "results/run/RunTrace.h"

#include <algorithm>
#include <chrono>

#include "results/run/RunEcho.h"
#include "results/run/Sqlite.h"

namespace run {

namespace {

constexpr const char* kSelect =
    "SELECT time_us, rtt_us, status FROM echo WHERE seq > ?1 AND seq <= ?2 AND address = ?3 AND name = ?4 "
    "ORDER BY seq";
constexpr const char* kLast = "SELECT max(seq) FROM echo";
constexpr const char* kTimeOf = "SELECT time_us FROM echo WHERE seq = ?1";
constexpr const char* kStarted = "SELECT started_us FROM run WHERE id = 1";

bool IntegerAt(sqlite3_stmt* stmt, int column, std::int64_t low, std::int64_t high, std::int64_t& v) {
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return false;
    v = sqlite3_column_int64(stmt, column);
    return v >= low && v <= high;
}

}  // namespace

RunTrace::RunTrace(const std::string& path, bool live, std::uint32_t address, const std::string& name)
    : path_(path), live_(live), address_(address), name_(name) {
    thread_ = std::thread([this] { Read(); });
}

RunTrace::~RunTrace() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RunTrace::Take(std::vector<Echo>& out, Reach& reach) {
    std::lock_guard lock(mutex_);
    if (out.empty())
        out.swap(pending_);
    else
        out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    reach = reach_;
    wake_.notify_all();
}

void RunTrace::Read() {
    const auto fail = [this](const std::string& reason) {
        std::lock_guard lock(mutex_);
        reach_.reading = false;
        reach_.error = reason;
    };
    sqlite::Db db;
    int rc = sqlite::Open(sqlite::ReadOnlyUri(path_, !live_),
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, db);
    if (rc != SQLITE_OK) return fail(sqlite::Reason(db.get(), rc));
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // The writer's checkpoint may hold the file a moment.
    sqlite3_busy_timeout(db.get(), 250);
    sqlite::Stmt select = sqlite::Prepare(db.get(), kSelect);
    sqlite::Stmt last = sqlite::Prepare(db.get(), kLast);
    sqlite::Stmt timeOf = sqlite::Prepare(db.get(), kTimeOf);
    sqlite::Stmt started = sqlite::Prepare(db.get(), kStarted);
    if (!select || !last || !timeOf || !started) return fail(sqlite3_errmsg(db.get()));
    std::int64_t startedUs = 0;
    if (sqlite3_step(started.get()) != SQLITE_ROW ||
        !IntegerAt(started.get(), 0, 0, limits::kTime, startedUs))
        return fail("the run's settings cannot be read");
    started.reset();
    sqlite3_bind_int64(select.get(), 3, address_);
    sqlite3_bind_text(select.get(), 4, name_.data(), static_cast<int>(name_.size()), SQLITE_STATIC);

    std::int64_t done = 0;  // the last seq read through
    std::vector<Echo> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stop_) return;
        }
        std::int64_t end = 0;
        rc = sqlite3_step(last.get());
        if (rc == SQLITE_ROW && sqlite3_column_type(last.get(), 0) == SQLITE_INTEGER)
            end = sqlite3_column_int64(last.get(), 0);
        else if (rc != SQLITE_ROW)
            return fail(sqlite::Reason(db.get(), rc));
        sqlite3_reset(last.get());
        if (done >= end) {
            std::unique_lock lock(mutex_);
            reach_.reading = false;
            if (!live_) return;
            wake_.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return stop_; });
            continue;
        }
        const std::int64_t to = std::min(end, done + kStep);
        sqlite3_bind_int64(select.get(), 1, done);
        sqlite3_bind_int64(select.get(), 2, to);
        batch.clear();
        while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
            std::int64_t timeUs = 0, rttUs = 0, status = 0;
            if (!IntegerAt(select.get(), 0, -limits::kTime, limits::kTime, timeUs) ||
                !IntegerAt(select.get(), 1, 0, limits::kRtt, rttUs) ||
                !IntegerAt(select.get(), 2, 0, limits::kStatus, status)) {
                sqlite3_reset(select.get());
                return fail("an echo of the run holds a value no run can have");
            }
            batch.push_back(Echo{startedUs + timeUs + rttUs, rttUs, static_cast<std::uint32_t>(status)});
        }
        sqlite3_reset(select.get());
        if (rc != SQLITE_DONE) return fail(sqlite::Reason(db.get(), rc));
        std::int64_t upTo = 0;
        sqlite3_bind_int64(timeOf.get(), 1, to);
        if (sqlite3_step(timeOf.get()) == SQLITE_ROW &&
            sqlite3_column_type(timeOf.get(), 0) == SQLITE_INTEGER)
            upTo = startedUs + sqlite3_column_int64(timeOf.get(), 0);
        sqlite3_reset(timeOf.get());
        done = to;

        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stop_ || pending_.size() < kPending; });
        if (stop_) return;
        pending_.insert(pending_.end(), batch.begin(), batch.end());
        reach_.reading = true;
        reach_.upToUs = upTo;
        reach_.echoesSeen = static_cast<std::uint64_t>(done);
    }
}

}  // namespace run
