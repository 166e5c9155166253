// What the run benchmarks share: a sweep of a /16 at 1 ms time-outs as the
// run's settings and echoes, and the process's resident memory and the run
// file's bytes on disk.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "results/run/RunEcho.h"

namespace sweep_run {

constexpr std::int32_t kTimeoutMs = 1;  // the sweep's time-out

inline run::RunSettings Settings() {
    run::RunSettings settings;
    settings.start = "127.0.0.0";
    settings.end = "127.0.255.255";
    settings.timeoutMs = kTimeoutMs;
    settings.size = 32;
    settings.repeatCount = -1;
    settings.startedUs = 1'766'300'000'000'000;
    return settings;
}

// When an echo of the sweep ends, as the window's summary sees it: a reply
// with its round trip, a time-out after the sweep's whole time-out.
inline std::int64_t EndMs(const run::EchoNumbers& e) {
    return e.status == 0 ? (e.timeUs + e.rttUs) / 1000 - e.timeUs / 1000 : kTimeoutMs;
}

// Echo `i` of the sweep, 15 µs after the one before: one answering host in
// three, the rest timed out, a name on one echo in ten (as a run of one
// host gives).
inline run::RunEcho Echo(std::uint64_t i, std::int64_t startedUs) {
    run::RunEcho e;
    e.timeUs = startedUs + static_cast<std::int64_t>(i) * 15;
    e.address = 0x7F000000u + static_cast<std::uint32_t>(i % 65536);
    e.name = i % 10 == 0 ? "localhost" : "";
    e.status = i % 3 == 0 ? 0 : 11010;
    e.rttUs = e.status == 0 ? static_cast<std::int64_t>(i % 900) : 0;
    e.ttl = e.status == 0 ? 64 : 0;
    e.replySize = e.status == 0 ? 32 : 0;
    e.pass = static_cast<std::int64_t>(i / 65536) + 1;
    e.endMs = EndMs(e);
    return e;
}

// Resident memory in MB, from /proc/self/statm.
inline double ResidentMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The run file and its write-ahead log on disk.
inline std::uint64_t FileBytes(const std::string& path) {
    std::uint64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat info {};
        if (stat((path + suffix).c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
    }
    return total;
}

// A count given on the command line; a text that is none ends `program`.
inline std::uint64_t Count(const char* program, const char* text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "%s: not a count: %s\n", program, text);
        std::exit(2);
    }
    return v;
}

}  // namespace sweep_run
