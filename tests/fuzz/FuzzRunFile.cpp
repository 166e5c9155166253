// Opening a saved run from any bytes: the only outcomes are the run or an
// ERunFileError. A file that opens holds only values inside the limits, as
// many echoes as it says, numbered one after another, and log lines in
// order among them; opening it changes
// nothing on the disk and makes no file beside it.
//
// Input: the file's bytes.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "results/run/RunFile.h"
#include "tests/fuzz/Finding.h"

namespace {

// One folder for the whole process, holding only the input's file. Kept in
// a plain array: the clean-up at exit runs after static strings are gone.
char g_folder[4096];

std::string Folder() {
    if (g_folder[0] == '\0') {
        const char* tmp = std::getenv("TMPDIR");
        const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-fuzz-run-XXXXXX";
        if (pattern.size() + 32 > sizeof g_folder) fuzz::Finding("TMPDIR is too long");
        pattern.copy(g_folder, pattern.size());
        if (mkdtemp(g_folder) == nullptr) fuzz::Finding("cannot make a folder for the input");
        std::atexit([] {
            char file[sizeof g_folder + 16];
            std::snprintf(file, sizeof file, "%s/input.vantrel", g_folder);
            unlink(file);
            rmdir(g_folder);
        });
    }
    return g_folder;
}

int Entries(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent* e = readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
    closedir(dir);
    return n;
}

std::string Contents(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = Folder() + "/input.vantrel";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            close(fd) != 0)
            fuzz::Finding("cannot write the input");
    }
    try {
        const run::RunFile file(path);
        const run::RunSettings& s = file.Settings();
        if (s.startedUs < 0 || s.startedUs > run::limits::kTime || s.echoesAtOnce < 1 ||
            (s.endedUs && *s.endedUs < s.startedUs))
            fuzz::Finding("opened with settings out of range: " + fuzz::Escaped(bytes));
        std::uint64_t seen = 0;
        file.Read(0, UINT64_MAX, [&](const run::RunEcho& e) {
            if (e.timeUs < 0 || e.timeUs > run::limits::kTime || e.status > run::limits::kStatus ||
                e.rttUs < 0 || e.rttUs > run::limits::kRtt || e.replySize > run::limits::kReplySize ||
                e.pass < 1 || e.pass > run::limits::kPass || e.name.size() > run::limits::kText)
                fuzz::Finding("echo " + std::to_string(seen) + " out of range: " + fuzz::Escaped(bytes));
            // Its end as kept, or in an older file's the round trip's.
            if (file.Version() >= 3 ? e.endMs < 0 || e.endMs > run::limits::kEnd
                                    : e.endMs != (e.timeUs + e.rttUs) / 1000 - e.timeUs / 1000)
                fuzz::Finding("echo " + std::to_string(seen) + " ends out of range: " + fuzz::Escaped(bytes));
            ++seen;
        });
        if (seen != file.EchoCount())
            fuzz::Finding("read " + std::to_string(seen) + " echoes of " + std::to_string(file.EchoCount()));
        // The log's other lines: plain texts, in order, none past the last echo.
        std::uint64_t after = 0;
        for (const run::LogLine& line : file.Lines()) {
            if (line.afterEcho < after || line.afterEcho > file.EchoCount() ||
                line.text.size() > run::limits::kLine || !run::limits::IsPlainText(line.text))
                fuzz::Finding("a log line out of range or order: " + fuzz::Escaped(bytes));
            after = line.afterEcho;
        }
    } catch (const run::ERunFileError&) {
        // The one refusal a file may get.
    } catch (const std::exception& e) {
        fuzz::Finding(std::string("opening raised something else: ") + e.what() + ": " +
                      fuzz::Escaped(bytes));
    }
    if (Contents(path) != bytes) fuzz::Finding("opening changed the file: " + fuzz::Escaped(bytes));
    if (Entries(Folder()) != 1)
        fuzz::Finding("opening left a file beside the input: " + fuzz::Escaped(bytes));
    return 0;
}
