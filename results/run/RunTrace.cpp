/*
 * Reads one address's echoes out of a run's SQLite file on a background thread that owns the
 * connection and its statements. Read steps through the echo table in seq order, filling pending_
 * and reach_, which Take empties. ReadSpan leaves bins and raises a counter; the thread picks them
 * up in ServeSpan between its own steps, and TakeSpan collects the result. What the two threads
 * exchange goes under mutex_, held only to copy or swap and not during a query; wake_ tells the
 * thread of a stop, of room or of a span.
 */
#include "results/run/RunTrace.h"

#include <algorithm>
#include <chrono>

#include "results/run/RunEcho.h"
#include "results/run/Sqlite.h"

namespace run {

namespace {

// Open at its lower end, unlike kRange: ?1 is the last seq already read through, so successive
// steps neither repeat nor miss a row.
constexpr const char* kSelect =
    "SELECT time_us, rtt_us, status, seq FROM echo WHERE seq > ?1 AND seq <= ?2 AND address = ?3 AND name = "
    "?4 "
    "ORDER BY seq";
constexpr const char* kRange =
    "SELECT time_us, rtt_us, status, seq FROM echo WHERE seq BETWEEN ?1 AND ?2 AND address = ?3 AND name = "
    "?4 "
    "ORDER BY seq";
constexpr const char* kNext =
    "SELECT time_us, rtt_us, status, seq FROM echo WHERE seq BETWEEN ?1 AND ?2 AND address = ?3 AND name = "
    "?4 "
    "ORDER BY seq LIMIT 1";
// The address and name are parameters 2 and 3 here but 3 and 4 in the statements above, so Read
// binds this one apart.
constexpr const char* kAt =
    "SELECT time_us, rtt_us, status, seq FROM echo WHERE seq = ?1 AND address = ?2 AND name = ?3";
constexpr const char* kLast = "SELECT max(seq) FROM echo";
constexpr const char* kTimeOf = "SELECT time_us FROM echo WHERE seq = ?1";
constexpr const char* kStarted = "SELECT started_us FROM run WHERE id = 1";

// SQLite lets a column hold a value of another type, which sqlite3_column_int64 would quietly
// convert; hence the type is checked first. `v` is set even when it is out of range, so use it
// only after true.
bool IntegerAt(sqlite3_stmt* stmt, int column, std::int64_t low, std::int64_t high, std::int64_t& v) {
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return false;
    v = sqlite3_column_int64(stmt, column);
    return v >= low && v <= high;
}

constexpr const char* kBadValue = "an echo of the run holds a value no run can have";

}  // namespace

// Lives on Read's stack and is used by its thread alone, so nothing in it needs mutex_.
struct RunTrace::Statements {
    sqlite3* db = nullptr;
    sqlite::Stmt select, range, next, at, last, timeOf;
    std::int64_t startedUs = 0;
    std::string error;

    // The echo of the row `stmt` is on; false (and the reason) for a value
    // no run can have.
    bool EchoOf(sqlite3_stmt* stmt, Echo& echo) {
        std::int64_t timeUs = 0, rttUs = 0, status = 0, seq = 0;
        if (!IntegerAt(stmt, 0, -limits::kTime, limits::kTime, timeUs) ||
            !IntegerAt(stmt, 1, 0, limits::kRtt, rttUs) || !IntegerAt(stmt, 2, 0, limits::kStatus, status) ||
            !IntegerAt(stmt, 3, 1, INT64_MAX, seq)) {
            error = kBadValue;
            return false;
        }
        echo = Echo{startedUs + timeUs + rttUs, rttUs, static_cast<std::uint32_t>(status), seq};
        return true;
    }
    // Appends the echoes of `stmt`, its parameters bound, to `out`.
    bool Run(sqlite3_stmt* stmt, std::vector<Echo>& out) {
        // Both exits reset the statement so that it can be bound and stepped again; a reset keeps
        // the bindings, which is why address and name are bound only once. On a failure the echoes
        // appended before it stay in `out`.
        int rc = 0;
        Echo echo{};
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (!EchoOf(stmt, echo)) {
                sqlite3_reset(stmt);
                return false;
            }
            out.push_back(echo);
        }
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) {
            error = sqlite::Reason(db, rc);
            return false;
        }
        return true;
    }
    bool Range(std::int64_t from, std::int64_t to, std::vector<Echo>& out) {
        sqlite3_bind_int64(range.get(), 1, from);
        sqlite3_bind_int64(range.get(), 2, to);
        return Run(range.get(), out);
    }
};

RunTrace::RunTrace(const std::string& path, bool live, std::uint32_t address, const std::string& name)
    : path_(path), live_(live), address_(address), name_(name) {
    // Started in the body, when every member the thread touches has been initialised.
    thread_ = std::thread([this] { Read(); });
}

RunTrace::~RunTrace() {
    {
        // Set under mutex_ so that the change cannot fall between the thread's test of stop_ and
        // its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RunTrace::Take(std::vector<Echo>& out, Reach& reach) {
    std::lock_guard lock(mutex_);
    // An empty `out` trades buffers with pending_, so nothing is copied and the caller's old
    // capacity is used for the next echoes.
    if (out.empty())
        out.swap(pending_);
    else
        out.insert(out.end(), pending_.begin(), pending_.end());
    pending_.clear();
    reach = reach_;
    // The thread may be waiting for pending_ to fall below kPending.
    wake_.notify_all();
}

void RunTrace::ReadSpan(std::vector<SpanBin> bins, std::int64_t lastSeq) {
    {
        std::lock_guard lock(mutex_);
        spanBins_ = std::move(bins);
        spanLast_ = lastSeq;
        spanEchoes_.clear();
        spanEchoes_.shrink_to_fit();
        spanError_.clear();
        // Makes any earlier result stale for TakeSpan, and a ServeSpan under way on older bins
        // gives up at its next bin.
        ++spanAsked_;
    }
    wake_.notify_all();
}

bool RunTrace::TakeSpan(std::vector<Echo>& out, std::string& error) {
    std::lock_guard lock(mutex_);
    // Before the first ReadSpan both counters are 0 and match, so the test for empty bins is what
    // answers false then. Once a span is read, further calls go on returning true but add no
    // echoes.
    if (spanRead_ != spanAsked_.load() || spanBins_.empty()) return false;
    out.insert(out.end(), spanEchoes_.begin(), spanEchoes_.end());
    spanEchoes_.clear();
    spanEchoes_.shrink_to_fit();
    error = spanError_;
    return true;
}

// Copies the request under mutex_, reads without it, and publishes under it only if no newer span
// was asked for meanwhile.
bool RunTrace::ServeSpan(Statements& st) {
    std::vector<SpanBin> bins;
    std::int64_t lastSeq = 0;
    std::uint64_t asked = 0;
    {
        std::lock_guard lock(mutex_);
        asked = spanAsked_.load();
        if (asked == spanServed_) return true;
        bins = spanBins_;
        lastSeq = spanLast_;
    }
    // Marked before the reading, so a span that fails is not tried again and await does not see it
    // as still waiting.
    spanServed_ = asked;
    std::vector<Echo> out;
    std::uint64_t rows = 0, statements = 0;
    const auto newer = [&] { return spanAsked_.load() != asked; };
    bool ok = true;
    std::size_t i = 0;
    std::int64_t walked = 0;
    while (ok && i < bins.size() && !newer()) {
        const auto endOf = [&](std::size_t k) {
            return k + 1 < bins.size() ? bins[k + 1].firstSeq - 1 : lastSeq;
        };
        // 10 echoes over 160 rows are close (160 <= 16 * 10), over 161 they are walked. A bin of
        // no echoes counts as close, which also keeps the division by its echoes below from
        // dividing by zero.
        const auto close = [&](std::size_t k) {
            return bins[k].echoes == 0 ||
                   endOf(k) - bins[k].firstSeq + 1 <= kScanRows * static_cast<std::int64_t>(bins[k].echoes);
        };
        if (close(i)) {
            // Bins of echoes close together, one range for them all.
            std::size_t j = i + 1;
            while (j < bins.size() && close(j) && endOf(j) - bins[i].firstSeq < kStep) ++j;
            ok = st.Range(bins[i].firstSeq, endOf(j - 1), out);
            rows += static_cast<std::uint64_t>(endOf(j - 1) - bins[i].firstSeq + 1);
            ++statements;
            i = j;
            continue;
        }
        // A walk from echo to echo.
        const std::int64_t first = bins[i].firstSeq, end = endOf(i);
        const std::size_t before = out.size();
        // The step the last bin walked, else the bin's rows an echo.
        std::int64_t at = first, stride = walked > 0 ? walked : (end - first + 1) / bins[i].echoes;
        bool whole = false;  // all found within the bin
        while (ok) {
            const std::size_t found = out.size() - before;
            if (found == bins[i].echoes) {
                whole = true;
                break;
            }
            if (found > 0) {
                // Where the last step puts it, one row by its key.
                const std::int64_t guess = at + stride;
                // The bin is still short of echoes but the step leads past its end, so the walk
                // stops and the range read below settles it.
                if (guess > end) break;
                sqlite3_bind_int64(st.at.get(), 1, guess);
                ++rows, ++statements;
                ok = st.Run(st.at.get(), out);
                if (ok && out.size() - before > found) {
                    at = guess;
                    continue;
                }
                // Else a few rows either side of it (the echoes in flight
                // at once come back in an order of their own).
                const std::int64_t reach = std::max<std::int64_t>(1, stride / 8);
                const std::int64_t low = std::max(at + 1, guess - reach), high = std::min(end, guess + reach);
                if (ok && low <= high) {
                    sqlite3_bind_int64(st.next.get(), 1, low);
                    sqlite3_bind_int64(st.next.get(), 2, high);
                    ++statements;
                    ok = st.Run(st.next.get(), out);
                    if (ok && out.size() - before > found) {
                        const std::int64_t seq = out.back().seq;
                        rows += static_cast<std::uint64_t>(seq - low + 1);
                        stride = seq - at;
                        at = seq;
                        continue;
                    }
                    rows += static_cast<std::uint64_t>(high - low + 1);
                }
            }
            // Else read on from the last one found to the next.
            const std::int64_t from = found > 0 ? at + 1 : first;
            sqlite3_bind_int64(st.next.get(), 1, from);
            sqlite3_bind_int64(st.next.get(), 2, end);
            ++statements;
            ok = ok && st.Run(st.next.get(), out);
            if (!ok || out.size() - before == found) break;
            const std::int64_t seq = out.back().seq;
            rows += static_cast<std::uint64_t>(seq - from + 1);
            // The first echo found gives no distance yet, so the stride stays as it was estimated.
            if (found > 0) stride = seq - at;
            at = seq;
        }
        walked = stride;
        if (ok && !whole) {
            // Not all there where the steps led: the bin as a range.
            out.resize(before);
            ok = st.Range(first, end, out);
            rows += static_cast<std::uint64_t>(end - first + 1);
            ++statements;
        }
        ++i;
    }
    if (newer()) return true;
    spanRows_ = rows;
    spanStatements_ = statements;
    std::lock_guard lock(mutex_);
    // spanAsked_ changes only under mutex_, so this test, unlike the one above, cannot be
    // overtaken before the result is in place.
    if (spanAsked_.load() != asked) return true;
    spanEchoes_.swap(out);
    // After a failure the echoes read before it are handed over along with the reason.
    spanError_ = ok ? std::string() : st.error;
    spanRead_ = asked;
    return ok;
}

void RunTrace::Read() {
    // Takes mutex_ itself, so it must be called without the lock; each caller returns at once,
    // which ends the thread.
    const auto fail = [this](const std::string& reason) {
        std::lock_guard lock(mutex_);
        reach_.reading = false;
        reach_.error = reason;
    };
    sqlite::Db db;
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection, so no other thread may
    // use it.
    int rc = sqlite::Open(sqlite::ReadOnlyUri(path_, !live_),
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, db);
    if (rc != SQLITE_OK) return fail(sqlite::Reason(db.get(), rc));
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // The writer's checkpoint may hold the file a moment.
    sqlite3_busy_timeout(db.get(), 250);
    // Declared after `db` and so destroyed before it: the statements go before their connection.
    Statements st;
    st.db = db.get();
    st.select = sqlite::Prepare(db.get(), kSelect);
    st.range = sqlite::Prepare(db.get(), kRange);
    st.next = sqlite::Prepare(db.get(), kNext);
    st.at = sqlite::Prepare(db.get(), kAt);
    st.last = sqlite::Prepare(db.get(), kLast);
    st.timeOf = sqlite::Prepare(db.get(), kTimeOf);
    sqlite::Stmt started = sqlite::Prepare(db.get(), kStarted);
    if (!st.select || !st.range || !st.next || !st.at || !st.last || !st.timeOf || !started)
        return fail(sqlite3_errmsg(db.get()));
    if (sqlite3_step(started.get()) != SQLITE_ROW ||
        !IntegerAt(started.get(), 0, 0, limits::kTime, st.startedUs))
        return fail("the run's settings cannot be read");
    // A statement left on its row keeps a read transaction open, and in WAL mode the connection
    // would go on seeing the file as it was then. The resets in the loop below matter for the same
    // reason.
    started.reset();
    const int nameSize = static_cast<int>(name_.size());
    // SQLITE_STATIC makes SQLite keep the pointer without a copy; name_ is not changed after
    // construction and outlives the thread, which the destructor joins.
    for (sqlite3_stmt* s : {st.select.get(), st.range.get(), st.next.get()}) {
        sqlite3_bind_int64(s, 3, address_);
        sqlite3_bind_text(s, 4, name_.data(), nameSize, SQLITE_STATIC);
    }
    sqlite3_bind_int64(st.at.get(), 2, address_);
    sqlite3_bind_text(st.at.get(), 3, name_.data(), nameSize, SQLITE_STATIC);

    // Waits until `ready` or a stop, reading any span asked for meanwhile;
    // `forMs` > 0: at most that long. False on a stop.
    const auto await = [&](auto ready, int forMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
        for (;;) {
            ServeSpan(st);
            std::unique_lock lock(mutex_);
            if (stop_) return false;
            // A span asked for after ServeSpan returned but before the lock was taken: go round
            // and read it before `ready` is looked at.
            if (spanAsked_.load() != spanServed_) continue;
            if (ready()) return true;
            const auto woken = [&] { return stop_ || ready() || spanAsked_.load() != spanServed_; };
            if (forMs > 0) {
                // Running out of time also returns true, which is how a live file gets looked at
                // again.
                if (!wake_.wait_until(lock, until, woken)) return true;
            } else {
                wake_.wait(lock, woken);
            }
        }
    };

    std::int64_t done = 0;  // the last seq read through
    std::vector<Echo> batch;
    for (;;) {
        // Does not wait, as `ready` is true at once; it gives a stop or a span its turn between
        // two steps.
        if (!await([] { return true; }, 0)) return;
        std::int64_t end = 0;
        rc = sqlite3_step(st.last.get());
        // max(seq) of an empty table is one row holding NULL, which leaves `end` at 0, and the
        // thread waits as at the end of the file.
        if (rc == SQLITE_ROW && sqlite3_column_type(st.last.get(), 0) == SQLITE_INTEGER)
            end = sqlite3_column_int64(st.last.get(), 0);
        else if (rc != SQLITE_ROW)
            return fail(sqlite::Reason(db.get(), rc));
        sqlite3_reset(st.last.get());
        if (done >= end) {
            {
                std::lock_guard lock(mutex_);
                reach_.reading = false;
            }
            // A saved run is read: from now on only spans are.
            if (!await([] { return false; }, live_ ? kPollMs : 0)) return;
            continue;
        }
        // With `end` at 150000 the steps end at 65536, 131072 and 150000.
        const std::int64_t to = std::min(end, done + kStep);
        sqlite3_bind_int64(st.select.get(), 1, done);
        sqlite3_bind_int64(st.select.get(), 2, to);
        batch.clear();
        if (!st.Run(st.select.get(), batch)) return fail(st.error);
        std::int64_t upTo = 0;
        // Asks for the row at `to` whatever its address, so the reach moves on even when a step
        // held no echo of this one.
        sqlite3_bind_int64(st.timeOf.get(), 1, to);
        if (sqlite3_step(st.timeOf.get()) == SQLITE_ROW &&
            sqlite3_column_type(st.timeOf.get(), 0) == SQLITE_INTEGER)
            upTo = st.startedUs + sqlite3_column_int64(st.timeOf.get(), 0);
        sqlite3_reset(st.timeOf.get());
        done = to;

        // Room is tested once for the whole batch: with 262143 echoes waiting, up to 65536 more
        // still go in. Only this thread adds to pending_, so the room is still there when the lock
        // is taken again below.
        if (!await([this] { return pending_.size() < kPending; }, 0)) return;
        std::lock_guard lock(mutex_);
        // Echoes and reach change under one lock, so Take never gets a reach ahead of the echoes
        // handed over.
        pending_.insert(pending_.end(), batch.begin(), batch.end());
        reach_.reading = true;
        reach_.upToUs = upTo;
        reach_.echoesSeen = static_cast<std::uint64_t>(done);
    }
}

}  // namespace run
