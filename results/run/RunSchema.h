// The run file's schema, its version and the marks that tell a run file
// from any other SQLite database: one copy, for the writer and the reader.
// docs/run-file.md describes the same.
#pragma once

#include <cstdint>

namespace run::schema {

// PRAGMA user_version: raised whenever a table or a column changes meaning.
// Files of versions 1 (no echo_text table) and 2 (no end_ms column) are
// read as well.
constexpr int kVersion = 3;
// PRAGMA application_id: "VNTR".
constexpr std::int32_t kApplicationId = 0x564E5452;

// The tables exactly as sqlite_schema keeps their text; a file whose schema
// differs in any byte is not read.
inline constexpr const char* kRunTable =
    "CREATE TABLE run (id INTEGER PRIMARY KEY CHECK (id = 1), start_address TEXT NOT NULL, "
    "end_address TEXT NOT NULL, timeout_ms INTEGER NOT NULL, size INTEGER NOT NULL, "
    "repeat_count INTEGER NOT NULL, echoes_at_once INTEGER NOT NULL, started_us INTEGER NOT NULL, "
    "ended_us INTEGER) STRICT";
// Since version 3 every echo keeps when it ended as the summary saw it
// (end_ms: milliseconds after its send's millisecond).
inline constexpr const char* kEchoTable =
    "CREATE TABLE echo (seq INTEGER PRIMARY KEY, time_us INTEGER NOT NULL, address INTEGER NOT NULL, "
    "name TEXT NOT NULL, status INTEGER NOT NULL, rtt_us INTEGER NOT NULL, ttl INTEGER NOT NULL, "
    "tos INTEGER NOT NULL, reply_size INTEGER NOT NULL, pass INTEGER NOT NULL, end_ms INTEGER NOT NULL) "
    "STRICT";
// The echo table of versions 1 and 2.
inline constexpr const char* kEchoTableV2 =
    "CREATE TABLE echo (seq INTEGER PRIMARY KEY, time_us INTEGER NOT NULL, address INTEGER NOT NULL, "
    "name TEXT NOT NULL, status INTEGER NOT NULL, rtt_us INTEGER NOT NULL, ttl INTEGER NOT NULL, "
    "tos INTEGER NOT NULL, reply_size INTEGER NOT NULL, pass INTEGER NOT NULL) STRICT";

// Since version 2: the texts of the few echoes whose row or log lines the
// numbers alone do not give (an address that is not a dotted quad, an error
// text other than the status's own).
inline constexpr const char* kEchoTextTable =
    "CREATE TABLE echo_text (seq INTEGER PRIMARY KEY, address_text TEXT NOT NULL, error TEXT NOT NULL) "
    "STRICT";

// Since version 2 as well (a version 2 file may lack it: it then has no
// such line; from version 3 on it is always there): the log's lines that
// are not an echo's, each after as many echoes as after_echo says, in the
// order the log showed them.
inline constexpr const char* kLogLineTable =
    "CREATE TABLE log_line (seq INTEGER PRIMARY KEY, after_echo INTEGER NOT NULL, text TEXT NOT NULL) "
    "STRICT";

}  // namespace run::schema
