// What the run database's tests share: a cache folder of the test's own
// (XDG_CACHE_HOME pointed at a fresh temporary folder), echoes of every kind,
// and hostile files made by editing a good one through SQLite.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "results/run/RunEcho.h"

namespace run_testing {

// A fresh folder under TMPDIR, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-run-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // A test may leave a folder closed to its owner.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// XDG_CACHE_HOME set to `path` for the test's length.
class CacheHome {
public:
    explicit CacheHome(const std::string& path) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old, had_ = true;
        setenv("XDG_CACHE_HOME", path.c_str(), 1);
    }
    ~CacheHome() {
        if (had_)
            setenv("XDG_CACHE_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
    }

private:
    std::string old_;
    bool had_ = false;
};

inline run::RunSettings Settings() {
    run::RunSettings s;
    s.start = "10.0.0.1";
    s.end = "10.0.0.9";
    s.timeoutMs = 250;
    s.size = 32;
    s.repeatCount = 3;
    s.echoesAtOnce = 1;
    s.startedUs = 1'766'300'000'000'000;  // December 2025
    return s;
}

inline run::RunEcho Echo(std::uint64_t i, const run::RunSettings& s = Settings()) {
    run::RunEcho e;
    e.timeUs = s.startedUs + static_cast<std::int64_t>(i) * 1000;
    e.address = 0x0A000001u + static_cast<std::uint32_t>(i % 9);
    e.status = i % 4 == 3 ? 11010 : 0;
    e.rttUs = e.status == 0 ? static_cast<std::int64_t>(i % 7) * 1000 : 0;
    e.ttl = e.status == 0 ? 64 : 0;
    e.tos = 0;
    e.replySize = e.status == 0 ? 32 : 0;
    e.pass = static_cast<std::int64_t>(i / 9) + 1;
    // A reply ends with its round trip, a time-out after the whole wait,
    // each a little later as the window got to it.
    e.endMs = e.status == 0 ? e.rttUs / 1000 + static_cast<std::int64_t>(i % 2)
                            : s.timeoutMs + static_cast<std::int64_t>(i % 3);
    return e;
}

// What a file of version 1 or 2 gives back of `e`: the same, but for the
// end, which is the send's and the round trip's.
inline run::RunEcho AsOlderVersion(run::RunEcho e) {
    e.endMs = (e.timeUs + e.rttUs) / 1000 - e.timeUs / 1000;
    return e;
}

// Runs SQL on a file, writable, with the schema open to change (for
// hostile files); throws with SQLite's message on failure.
inline void Edit(const std::string& path, const std::string& sql, bool create = false) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("SQL failed: " + message + " in " + sql);
}

// A saved file of this version made into one of `version` 1 or 2, as an
// older Vantrel wrote it: no end_ms column, and for version 1 no echo_text
// and log_line tables.
inline void MakeOlderVersion(const std::string& path, int version) {
    Edit(path, std::string("ALTER TABLE echo DROP COLUMN end_ms; ") +
                   (version == 1 ? "DROP TABLE echo_text; DROP TABLE log_line; " : "") +
                   "PRAGMA user_version = " + std::to_string(version) + "; VACUUM");
}

// The echoes in a run's file, read as another process would; -1 when it
// cannot be read.
inline std::int64_t EchoesInFile(const std::string& path) {
    sqlite3* db = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM echo", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

inline std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace run_testing
