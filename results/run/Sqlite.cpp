#include "results/run/Sqlite.h"

#include <cerrno>
#include <cstring>

namespace run::sqlite {

std::string ReadOnlyUri(const std::string& path, bool immutable) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

std::string Reason(sqlite3* db, int rc) {
    const int primary = rc & 0xff;
    // A system call's errno is kept for I/O, full-disk, open and read-only
    // failures; other codes (a corrupt page, a constraint) have none.
    if (db != nullptr && (primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN ||
                          primary == SQLITE_READONLY || primary == SQLITE_PERM)) {
        const int error = sqlite3_system_errno(db);
        if (error != 0) return std::strerror(error);
    }
    // SQLite's file layer answers a write that met ENOSPC with SQLITE_FULL
    // and clears the errno; no page limit is set, so a full database is a
    // full disk.
    if (primary == SQLITE_FULL) return std::strerror(ENOSPC);
    if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
    return sqlite3_errstr(rc);
}

int Open(const std::string& path, int flags, Db& db) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    db.reset(raw);
    if (db) sqlite3_extended_result_codes(db.get(), 1);
    return rc;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

Stmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Stmt(nullptr);
    }
    return Stmt(raw);
}

}  // namespace run::sqlite
