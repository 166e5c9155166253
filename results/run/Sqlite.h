// Owners of SQLite's handles and the one place that turns SQLite's result
// codes into a reason a user can read. Private to the run database.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

namespace run::sqlite {

struct CloseDb {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStmt {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// The reason behind `rc` on `db`: the system's own text (strerror) when the
// failure came from a system call (a full disk, a folder that cannot be
// written), else SQLite's.
std::string Reason(sqlite3* db, int rc);

// Opens `path` (a file name, or a URI with SQLITE_OPEN_URI) with `flags`
// into `db` and returns SQLite's result code. On failure `db` may still hold
// a handle, for Reason. The connection reports extended result codes.
int Open(const std::string& path, int flags, Db& db);

// `path` as a URI for Open with SQLITE_OPEN_URI, read-only: every byte
// but the unreserved characters and '/' percent-encoded (RFC 3986), so that
// no name can add a parameter of its own. `immutable`: a file nothing else
// writes, opened with no locks, no journal rolled back and nothing made
// beside it; otherwise a live file that a writer may change meanwhile.
std::string ReadOnlyUri(const std::string& path, bool immutable);

// Runs SQL that returns no rows; returns SQLite's result code.
int Exec(sqlite3* db, const char* sql);

// Prepares one statement; null on failure (the code is in sqlite3_errcode).
Stmt Prepare(sqlite3* db, const char* sql);

}  // namespace run::sqlite
