/*
 * Opens a saved run read-only, checks it and hands out its echoes in order. The constructor looks
 * at the raw header, opens SQLite under tight limits, compares version and tables, then reads the
 * settings, the echo count and the log lines; the order matters, since later steps rely on what
 * earlier ones have stored. Depending on the checks asked for, the echoes are tested up front by
 * one query in EchoesHold, or later, as Read meets them. Read works through a single prepared
 * statement kept in Connection, so two reads of one object cannot overlap. A file that does not
 * hold up ends in ERunFileError.
 */
#include "results/run/RunFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "results/run/RunSchema.h"
#include "results/run/Sqlite.h"

namespace run {

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// SQLite stores its header numbers with the highest byte first, whatever the machine. The bytes
// 0x10 0x00 give 0x10 << 8 | 0x00 = 4096. At most four bytes fit the result.
std::uint32_t BigEndian(const unsigned char* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Reads column values, each checked for its type and range; `ok` turns
// false on the first that fails.
struct Columns {
    // Borrowed, and expected to stand on a row: Columns neither steps nor resets it, so one is
    // made for the current row and the caller keeps the statement.
    sqlite3_stmt* stmt;
    bool ok = true;

    std::int64_t Int(int column, std::int64_t low, std::int64_t high) {
        // The type is tested first because sqlite3_column_int64 would quietly convert: a NULL or a
        // word would come back as 0 and could pass the range test.
        if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER) {
            ok = false;
            return 0;
        }
        const std::int64_t v = sqlite3_column_int64(stmt, column);
        if (v < low || v > high) ok = false;
        return v;
    }
    std::string Text(int column) {
        if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) {
            ok = false;
            return {};
        }
        // The text is fetched before its size: sqlite3_column_text may convert the value to UTF-8,
        // and sqlite3_column_bytes then counts the bytes of that form.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        if (bytes == nullptr || size < 0 || static_cast<std::size_t>(size) > limits::kText) {
            ok = size == 0;
            return {};
        }
        std::string text(bytes, static_cast<std::size_t>(size));
        if (!limits::IsPlainText(text)) ok = false;
        return text;
    }
};

// The three queries keep seq to pass as columns 0 to 9, and the later ones add theirs at the end
// (10 and 11 the texts, 12 the end), since Read addresses columns by number. A new column has to
// go last as well.
constexpr const char* kSelectEchoesV1 =
    "SELECT seq, time_us, address, name, status, rtt_us, ttl, tos, reply_size, pass FROM echo "
    "WHERE seq >= ?1 ORDER BY seq LIMIT ?2";
// Since version 2, with the texts of the echoes that have any.
constexpr const char* kSelectEchoesV2 =
    "SELECT echo.seq, time_us, address, name, status, rtt_us, ttl, tos, reply_size, pass, address_text, "
    "error FROM echo LEFT JOIN echo_text ON echo_text.seq = echo.seq WHERE echo.seq >= ?1 ORDER BY echo.seq "
    "LIMIT ?2";
// Since version 3, with when each echo ended.
constexpr const char* kSelectEchoes =
    "SELECT echo.seq, time_us, address, name, status, rtt_us, ttl, tos, reply_size, pass, address_text, "
    "error, end_ms FROM echo LEFT JOIN echo_text ON echo_text.seq = echo.seq WHERE echo.seq >= ?1 ORDER BY "
    "echo.seq LIMIT ?2";

}  // namespace

namespace limits {

// Decodes one character at a time: the lead byte gives the length and the top bits, and each
// following byte adds six more. For "é", C3 A9, the length is 2 and the code 3 << 6 | 0x29 = 0xE9.
// An empty text passes.
bool IsPlainText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f) return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // C0 and C1 are left out because they could start nothing but overlong forms of ASCII;
        // that is why two-byte characters need no lower bound in the check of the code below.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // Tested before the following bytes are read, so a character cut off at the end is refused
        // without reading past the view.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        // Ranges that the lead byte alone cannot rule out: E0 80 80 decodes to 0, an overlong
        // form; ED A0 80 to 0xD800, a surrogate; F4 90 80 80 to 0x110000, past the last code
        // point.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace limits

struct RunFile::Connection {
    sqlite::Db db;
    // Declared after db so that it is destroyed before it: SQLite wants a connection's statements
    // finalized before the connection is closed.
    sqlite::Stmt select;
};

// Goes from cheap tests to costly ones, so that a wrong file is refused early and with the
// plainest reason. With Checks::kFirst the integrity check and the pass over the echoes are left
// out, and a bad echo shows when Read reaches it.
RunFile::RunFile(const std::string& path, Checks checks, const std::atomic<bool>* cancel) : path_(path) {
    // Does not return: it throws, and the code after each call relies on that.
    const auto fail = [&path](const std::string& reason) -> void {
        throw ERunFileError("Cannot open the run " + Quoted(path) + ": " + reason);
    };
    // What the system says first: missing, not allowed, a folder.
    {
        // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and
        // O_NOCTTY keeps a terminal from becoming the process's own. Both kinds are turned away
        // below as not regular.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) fail(std::strerror(errno));
        struct stat info {};
        unsigned char header[100] = {};
        ssize_t got = -1;
        const bool statted = fstat(fd, &info) == 0;
        // Kept at once, because pread and close may overwrite errno before the message is made.
        const int error = errno;
        if (statted && S_ISREG(info.st_mode)) got = pread(fd, header, sizeof header, 0);
        // Closed before the first fail below, since a throw would otherwise leave the descriptor
        // open.
        close(fd);
        if (!statted) fail(std::strerror(error));
        if (S_ISDIR(info.st_mode)) fail(std::strerror(EISDIR));
        if (!S_ISREG(info.st_mode)) fail("it is not a regular file");
        if (info.st_size == 0) fail("the file is empty");
        static const char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
        const std::size_t have = got < 0 ? 0 : static_cast<std::size_t>(got);
        // Fewer than 16 bytes cannot hold the magic and count as a foreign file; from 16 to 99
        // bytes with the right magic the file is one whose header was cut, which the next test
        // reports.
        if (have < sizeof kMagic || std::memcmp(header, kMagic, sizeof kMagic) != 0)
            fail("it is not a Vantrel run file");
        if (have < sizeof header) fail("the file is cut short");
        // The header's own page size and, when the header vouches for it
        // (the change counter equals the version-valid-for number), its
        // page count: a file shorter than that lost its end.
        std::uint32_t pageSize = BigEndian(header + 16, 2);
        // 65536 does not fit the header's two bytes, so SQLite writes it as 1.
        if (pageSize == 1) pageSize = 65536;
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1000 &
        // 999 is 992. The lower bound also keeps zero away from the division below.
        if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
            fail("it is damaged (its page size is wrong)");
        const std::uint32_t pages = BigEndian(header + 28, 4);
        const bool pagesValid = pages != 0 && BigEndian(header + 24, 4) == BigEndian(header + 92, 4);
        const auto size = static_cast<std::uint64_t>(info.st_size);
        // With pages of 4096 bytes and a count of 10, the file needs 40960 bytes; one of 36864 is
        // nine whole pages and passes the remainder test, but not this one. The product is taken
        // in 64 bits because 32 could wrap.
        if (size % pageSize != 0 || (pagesValid && std::uint64_t{pages} * pageSize > size))
            fail("the file is cut short");
    }

    db_ = std::make_unique<Connection>();
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so a RunFile must not be used by
    // two threads at the same time.
    int rc = sqlite::Open(sqlite::ReadOnlyUri(path, true),
                          SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, db_->db);
    sqlite3* db = db_->db.get();
    if (rc != SQLITE_OK) fail(sqlite::Reason(db, rc));
    // Nothing in the file runs as code, nothing in it may change it, and no
    // value is larger than a run could hold.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // With the schema untrusted, SQL stored in the file cannot call functions that SQLite does not
    // mark as harmless.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    // One MiB for a single value or row, well above the longest text read here, a log line of
    // limits::kLine = 131072 + 1024 = 132096 bytes. Raising kLine past this limit would make
    // SQLite refuse such lines first.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 16);
    sqlite3_limit(db, SQLITE_LIMIT_COLUMN, 100);
    sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, 100);
    sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, 10);
    sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, 25000);
    sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, 8);
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 50);
    sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, 1);
    // With mmap_size at 0 the pages are read by ordinary calls, so a file that shrinks or fails
    // under the reader gives an error code and not a SIGBUS. cell_size_check makes SQLite test the
    // cells of a page as it loads it.
    rc = sqlite::Exec(db, "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0; PRAGMA query_only = ON");
    if (rc != SQLITE_OK) fail("it is not a Vantrel run file (" + sqlite::Reason(db, rc) + ")");

    // One number from a pragma, or the reason it could not be had.
    const auto pragma = [&](const char* sql) -> std::int64_t {
        sqlite::Stmt s = sqlite::Prepare(db, sql);
        int step = s ? sqlite3_step(s.get()) : sqlite3_extended_errcode(db);
        if (step != SQLITE_ROW) {
            // The low byte of an extended code is its primary one: SQLITE_CORRUPT_INDEX is 779,
            // and 779 & 0xff is 11, SQLITE_CORRUPT. So the finer kinds of damage get the same
            // message.
            const int primary = step & 0xff;
            if (primary == SQLITE_NOTADB) fail("it is not a Vantrel run file");
            if (primary == SQLITE_CORRUPT) fail("it is damaged (" + sqlite::Reason(db, step) + ")");
            fail(sqlite::Reason(db, step));
        }
        return sqlite3_column_int64(s.get(), 0);
    };
    // Asked before the version, since user_version means nothing in another program's database.
    if (pragma("PRAGMA application_id") != schema::kApplicationId) fail("it is not a Vantrel run file");
    const std::int64_t version = pragma("PRAGMA user_version");
    // Tested ahead of the tables: a newer file may well have others, and would then be called
    // foreign instead of newer.
    if (version > schema::kVersion)
        fail("it was saved by a newer version of Vantrel (run file version " + std::to_string(version) +
             "; this version reads version " + std::to_string(schema::kVersion) + ")");
    // SQLite's default for user_version is 0, so a database that was not given a version stops
    // here.
    if (version < 1) fail("it is not a Vantrel run file (its version is " + std::to_string(version) + ")");

    // Every 10000 or so steps of its virtual machine SQLite asks for the flag, and a 1 interrupts
    // the statement, which the code here sees as a failed step. The handler stays set after the
    // constructor, so the flag has to outlive this object, and it can stop a later Read as well.
    if (cancel != nullptr)
        sqlite3_progress_handler(
            db, 10000,
            [](void* flag) -> int { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
            const_cast<std::atomic<bool>*>(cancel));
    if (checks == Checks::kWhole) {
        // The argument 1 ends the check at the first problem, as one is enough to refuse the file.
        // A sound file gives the single row "ok".
        sqlite::Stmt check = sqlite::Prepare(db, "PRAGMA integrity_check(1)");
        const int step = check ? sqlite3_step(check.get()) : sqlite3_extended_errcode(db);
        if (step != SQLITE_ROW) fail("it is damaged (" + sqlite::Reason(db, step) + ")");
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
        std::string result = text == nullptr ? "" : text;
        if (result != "ok") {
            if (result.size() > 200) result = result.substr(0, 200) + "…";
            fail("it is damaged (" + result + ")");
        }
    }
    {
        // The stored CREATE statements are compared text for text, so an added index, view or
        // trigger, or a column declared otherwise, refuses the file. The later queries build on
        // this: they take the columns, types and keys as declared.
        sqlite::Stmt tables =
            sqlite::Prepare(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name");
        if (!tables) fail("it is damaged (" + sqlite::Reason(db, sqlite3_extended_errcode(db)) + ")");
        // In the order of their names; a version 2 file made before log_line
        // came is read without it.
        std::vector<std::vector<std::string>> expected{
            {"table", "echo", "echo", version >= 3 ? schema::kEchoTable : schema::kEchoTableV2},
            {"table", "run", "run", schema::kRunTable}};
        // Put between echo and run to keep the order of the query's ORDER BY name: echo,
        // echo_text, log_line, run. The comparison goes row by row, so a new table must be entered
        // at its place by name.
        if (version >= 2)
            expected.insert(expected.begin() + 1,
                            {{"table", "echo_text", "echo_text", schema::kEchoTextTable},
                             {"table", "log_line", "log_line", schema::kLogLineTable}});
        std::vector<std::vector<std::string>> found;
        bool texts = true;
        int step = SQLITE_ROW;
        // Stops one row past the expected number: that is enough to tell that there are too many,
        // however many tables a file declares.
        while (texts && found.size() <= expected.size() &&
               (step = sqlite3_step(tables.get())) == SQLITE_ROW) {
            std::vector<std::string>& row = found.emplace_back();
            for (int column = 0; column < 4 && texts; ++column) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(tables.get(), column));
                if (sqlite3_column_type(tables.get(), column) != SQLITE_TEXT || text == nullptr)
                    texts = false;
                else
                    row.emplace_back(text);
            }
        }
        if (texts && found.size() <= expected.size() && step != SQLITE_DONE)
            fail("it is damaged (" + sqlite::Reason(db, step) + ")");
        // A first comparison with log_line among the tables. If it fails for version 2, that
        // entry, at index 2, is taken out and the comparison below is made again; a version 3 file
        // without the table is refused.
        hasLines_ = version >= 2 && found == expected;
        if (version == 2 && !hasLines_) expected.erase(expected.begin() + 2);
        if (!texts || (!hasLines_ && found != expected))
            fail("its tables are not those of a Vantrel run file");
    }
    {
        sqlite::Stmt run = sqlite::Prepare(db,
                                           "SELECT id, start_address, end_address, timeout_ms, size, "
                                           "repeat_count, echoes_at_once, started_us, "
                                           "ended_us FROM run");
        if (!run) fail("it is damaged (" + sqlite::Reason(db, sqlite3_extended_errcode(db)) + ")");
        int step = sqlite3_step(run.get());
        if (step != SQLITE_ROW) fail(step == SQLITE_DONE ? "it holds no run" : "it is damaged");
        Columns c{run.get()};
        constexpr std::int64_t kInt32Min = -2147483647 - 1, kInt32Max = 2147483647;
        // The value is not kept; the call is there for its check that the run's id is 1.
        c.Int(0, 1, 1);
        settings_.start = c.Text(1);
        settings_.end = c.Text(2);
        settings_.timeoutMs = static_cast<std::int32_t>(c.Int(3, kInt32Min, kInt32Max));
        settings_.size = static_cast<std::int32_t>(c.Int(4, kInt32Min, kInt32Max));
        settings_.repeatCount = static_cast<std::int32_t>(c.Int(5, kInt32Min, kInt32Max));
        settings_.echoesAtOnce = static_cast<std::int32_t>(c.Int(6, 1, kInt32Max));
        settings_.startedUs = c.Int(7, 0, limits::kTime);
        // NULL means a run that had not ended and leaves endedUs empty. Otherwise the end may
        // equal the start but not come before it.
        if (sqlite3_column_type(run.get(), 8) != SQLITE_NULL)
            settings_.endedUs = c.Int(8, settings_.startedUs, limits::kTime);
        if (!c.ok) fail("its run's settings hold a value no run can have");
        if (sqlite3_step(run.get()) != SQLITE_DONE) fail("it holds more than one run");
    }

    // Set before EchoesHold and Read, which choose their columns by it.
    version_ = static_cast<int>(version);
    db_->select = sqlite::Prepare(db, version >= 3   ? kSelectEchoes
                                      : version == 2 ? kSelectEchoesV2
                                                     : kSelectEchoesV1);
    if (!db_->select) fail("it is damaged (" + sqlite::Reason(db, sqlite3_extended_errcode(db)) + ")");
    // Every echo, once, before anything is shown: a run is read whole or
    // not at all. SQLite itself goes over the echoes, a step a row, with
    // every limit in one query; only when one fails are they read here one
    // by one, for the reason that names the echo.
    std::uint64_t count = 0;
    if (checks == Checks::kFirst) {
        // The last echo's number, from the table's key at once.
        sqlite::Stmt last = sqlite::Prepare(db, "SELECT coalesce(max(seq), 0) FROM echo");
        if (!last || sqlite3_step(last.get()) != SQLITE_ROW)
            fail("it is damaged (" + sqlite::Reason(db, sqlite3_extended_errcode(db)) + ")");
        // Taken as the count without looking for gaps; Read finds those when it compares each
        // number with the one it expects. An empty table gives 0, a run without echoes.
        const std::int64_t n = sqlite3_column_int64(last.get(), 0);
        if (n < 0 || n > limits::kPass) fail("its echoes are not numbered one after another (echo 1)");
        // The count must be in place before ReadLines, which holds each line's after_echo to it.
        count_ = static_cast<std::uint64_t>(n);
        ReadLines();
        return;
    }
    if (!EchoesHold(count)) {
        try {
            // Run for its exception: the empty callback drops the echoes, and the first bad one
            // throws with its number.
            Read(0, UINT64_MAX, [](const RunEcho&) {});
        } catch (const ERunFileError&) {
            db_.reset();
            throw;
        }
        // Reached when Read finds nothing to object to, for instance when the bad text belongs to
        // an echo_text row without an echo: the join leaves such a row out, while EchoesHold looks
        // at the table itself.
        fail("it is damaged (its echoes hold values no run can have)");
    }
    count_ = count;
    ReadLines();
}

// Fills lines_ from log_line, and leaves it empty for a file without that table. Needs hasLines_
// and count_ set beforehand.
void RunFile::ReadLines() {
    if (!hasLines_) return;
    const auto fail = [this](const std::string& reason) -> void {
        throw ERunFileError("Cannot open the run " + Quoted(path_) + ": " + reason);
    };
    sqlite3* db = db_->db.get();
    sqlite::Stmt s = sqlite::Prepare(db, "SELECT seq, after_echo, text FROM log_line ORDER BY seq");
    if (!s) fail("it is damaged (" + sqlite::Reason(db, sqlite3_extended_errcode(db)) + ")");
    // Numbered 1, 2, 3… without a gap, each after the one before it and
    // after no more echoes than the run has; a text as any of the file's,
    // if longer by the program's own words around a field's text.
    std::uint64_t after = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
        // The next number follows from the lines already kept, so a first line numbered 2, or a 4
        // after 2, is refused.
        const std::uint64_t expect = lines_.size() + 1;
        Columns c{s.get()};
        const std::int64_t seq = c.Int(0, 1, INT64_MAX);
        if (!c.ok || static_cast<std::uint64_t>(seq) != expect)
            fail("its log lines are not numbered one after another (line " + std::to_string(expect) + ")");
        const std::int64_t afterEcho = c.Int(1, 0, static_cast<std::int64_t>(count_));
        std::string text;
        // Read here and not through Columns::Text, whose limit is kText: a log line may be up to
        // 1024 bytes longer. An empty line is accepted.
        if (sqlite3_column_type(s.get(), 2) == SQLITE_TEXT) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 2));
            const int size = sqlite3_column_bytes(s.get(), 2);
            if (size > 0 && bytes != nullptr && static_cast<std::size_t>(size) <= limits::kLine)
                text.assign(bytes, static_cast<std::size_t>(size));
            else if (size != 0)
                c.ok = false;
        } else {
            c.ok = false;
        }
        if (!c.ok || !limits::IsPlainText(text))
            fail("log line " + std::to_string(seq) + " holds a value no run can have");
        // Equal values are fine, as several lines may follow the same echo: 2, 5, 5 passes, while
        // 2, 5, 3 fails at the third line.
        if (static_cast<std::uint64_t>(afterEcho) < after)
            fail("its log lines are out of order (line " + std::to_string(seq) + ")");
        after = static_cast<std::uint64_t>(afterEcho);
        lines_.push_back(LogLine{after, std::move(text)});
    }
    if (step != SQLITE_DONE) fail("it is damaged (" + sqlite::Reason(db, step) + ")");
}

namespace {

// plain_text(x): whether x is a text a run file may keep (limits::IsPlainText,
// at most limits::kText bytes).
void PlainText(sqlite3_context* context, int, sqlite3_value** values) {
    bool plain = false;
    if (sqlite3_value_type(values[0]) == SQLITE_TEXT) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        const int size = sqlite3_value_bytes(values[0]);
        plain =
            size >= 0 && static_cast<std::size_t>(size) <= limits::kText &&
            (size == 0 || (bytes != nullptr && limits::IsPlainText({bytes, static_cast<std::size_t>(size)})));
    }
    // Gives 0 and not NULL for a value that is no text, so that a NOT around it in the queries
    // below counts the value as a breach.
    sqlite3_result_int(context, plain ? 1 : 0);
}

}  // namespace

// Answers yes or no without a reason; a query that cannot be prepared or run counts as no. `count`
// is written just before the true at the end, so a caller must not use it after false.
bool RunFile::EchoesHold(std::uint64_t& count) const {
    sqlite3* db = db_->db.get();
    // Registered on this connection before the queries that name it are prepared.
    // SQLITE_DIRECTONLY keeps SQL stored in the file from calling it.
    if (sqlite3_create_function_v2(db, "plain_text", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr, PlainText,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    const std::string kTime = std::to_string(limits::kTime);
    const std::string started = std::to_string(settings_.startedUs);
    // The echoes that break a limit, and how many there are and how they
    // are numbered: 1 to the count, without a gap, when the count is the
    // highest and the lowest is 1 (seq is the table's key: no two alike).
    // The types are the tables' own: STRICT, which integrity_check holds
    // every value to; a name is looked at only when there is one.
    const std::string sql =
        "SELECT count(*), coalesce(min(seq), 1), coalesce(max(seq), 0), coalesce(sum(NOT ("
        "time_us BETWEEN -" +
        kTime + " AND " + kTime + " AND " + started + " + time_us BETWEEN 0 AND " + kTime +
        " AND address BETWEEN 0 AND 4294967295"
        " AND (name = '' OR plain_text(name))"
        " AND status BETWEEN 0 AND " +
        std::to_string(limits::kStatus) + " AND rtt_us BETWEEN 0 AND " + std::to_string(limits::kRtt) +
        " AND ttl BETWEEN 0 AND 255 AND tos BETWEEN 0 AND 255"
        " AND reply_size BETWEEN 0 AND " +
        std::to_string(limits::kReplySize) + " AND pass BETWEEN 1 AND " + std::to_string(limits::kPass) +
        (version_ >= 3 ? " AND end_ms BETWEEN 0 AND " + std::to_string(limits::kEnd) : std::string()) +
        ")), 0) FROM echo";
    // An aggregate without GROUP BY gives one row even for an empty table. There min, max and sum
    // are NULL, and the coalesce calls turn them into 1, 0 and 0, so a run without echoes passes.
    sqlite::Stmt s = sqlite::Prepare(db, sql.c_str());
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return false;
    const std::int64_t n = sqlite3_column_int64(s.get(), 0);
    const std::int64_t low = sqlite3_column_int64(s.get(), 1);
    const std::int64_t high = sqlite3_column_int64(s.get(), 2);
    const std::int64_t bad = sqlite3_column_int64(s.get(), 3);
    // Numbers 1, 2, 4 fail because the highest is 4 and the count 3. Numbers 0, 1, 3 have a
    // highest equal to their count, and fail by the lowest.
    if (bad != 0 || high != n || (n > 0 && low != 1)) return false;
    if (version_ >= 2) {
        sqlite::Stmt texts = sqlite::Prepare(
            db, "SELECT count(*) FROM echo_text WHERE NOT (plain_text(address_text) AND plain_text(error))");
        if (!texts || sqlite3_step(texts.get()) != SQLITE_ROW || sqlite3_column_int64(texts.get(), 0) != 0)
            return false;
    }
    count = static_cast<std::uint64_t>(n);
    return true;
}

// Defined here, where Connection is a complete type, as the unique_ptr needs to delete it.
RunFile::~RunFile() = default;

// `first` counts from 0 while seq counts from 1, so Read(0, 10) gives echoes 1 to 10. A range past
// the end calls `each` for what there is, perhaps nothing, and raises no error. Echoes ahead of a
// bad one have been handed out by the time it throws.
void RunFile::Read(std::uint64_t first, std::uint64_t count,
                   const std::function<void(const RunEcho&)>& each) const {
    const auto fail = [this](const std::string& reason) -> void {
        throw ERunFileError("Cannot open the run " + Quoted(path_) + ": " + reason);
    };
    if (count == 0 || first >= static_cast<std::uint64_t>(limits::kPass)) return;
    sqlite3_stmt* s = db_->select.get();
    // An earlier run of the statement must be over before new values are bound: SQLite refuses to
    // bind to one that is still being stepped.
    sqlite3_reset(s);
    // Reset on every way out, a throwing `each` among them, so the file's
    // read lock is not held after the call.
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() { sqlite3_reset(s); }
    } reset{s};
    // The LIMIT parameter is a signed 64-bit number, so the constructor's UINT64_MAX, meaning all
    // echoes, is brought down to INT64_MAX.
    const std::uint64_t limit = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(INT64_MAX));
    const std::uint64_t firstSeq = first + 1;  // first < 2^53: no overflow
    sqlite3_bind_int64(s, 1, static_cast<sqlite3_int64>(firstSeq));
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(limit));
    std::uint64_t expect = first + 1;
    int step = SQLITE_ROW;
    RunEcho echo;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        Columns c{s};
        // The echoes are numbered 1, 2, 3… without a gap.
        const std::int64_t seq = c.Int(0, 1, INT64_MAX);
        if (!c.ok || static_cast<std::uint64_t>(seq) != expect)
            fail("its echoes are not numbered one after another (echo " + std::to_string(expect) + ")");
        const std::int64_t offset = c.Int(1, -limits::kTime, limits::kTime);
        echo.timeUs = settings_.startedUs + offset;
        echo.address = static_cast<std::uint32_t>(c.Int(2, 0, 0xFFFFFFFFll));
        echo.name = c.Text(3);
        echo.status = static_cast<std::uint32_t>(c.Int(4, 0, limits::kStatus));
        echo.rttUs = c.Int(5, 0, limits::kRtt);
        echo.ttl = static_cast<std::uint8_t>(c.Int(6, 0, 255));
        echo.tos = static_cast<std::uint8_t>(c.Int(7, 0, 255));
        echo.replySize = static_cast<std::uint32_t>(c.Int(8, 0, limits::kReplySize));
        echo.pass = c.Int(9, 1, limits::kPass);
        // The same RunEcho serves for each row; without this an echo would keep the texts of the
        // one before it.
        echo.texts.reset();
        // The left join gives NULL here for an echo without a row in echo_text.
        if (version_ >= 2 && sqlite3_column_type(s, 10) != SQLITE_NULL)
            echo.texts = EchoTexts{c.Text(10), c.Text(11)};
        if (version_ >= 3) echo.endMs = c.Int(12, 0, limits::kEnd);
        // One test for the whole row, before `each` sees it. The time is tested as a sum too,
        // since a start and an offset within their own limits can still add up to a time below 0
        // or past kTime.
        if (!c.ok || echo.timeUs < 0 || echo.timeUs > limits::kTime)
            fail("echo " + std::to_string(seq) + " holds a value no run can have");
        // An older file does not keep the end: the send's and the round
        // trip's.
        if (version_ < 3) echo.endMs = (echo.timeUs + echo.rttUs) / 1000 - echo.timeUs / 1000;
        ++expect;
        // The callee gets a reference to an object that the next row overwrites, so it must copy
        // what it keeps. It must not call Read on this RunFile either, as that would reset the
        // statement this loop is stepping.
        each(echo);
    }
    // The loop also ends on an error or an interruption, which must not pass for the end of the
    // echoes.
    if (step != SQLITE_DONE) fail("it is damaged (" + sqlite::Reason(db_->db.get(), step) + ")");
}

}  // namespace run
