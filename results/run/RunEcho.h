// What the run database keeps of a run: its settings and every echo, as
// the numbers they are. Plain values, no toolkit and no SQLite: the window
// layer fills them in, the run database writes and reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rtl/SysUtils.h"

namespace run {

// One echo of a run as the numbers it is: everything of RunEcho but the
// name, for a caller that keeps the name apart (RunStore::Add).
struct EchoNumbers {
    std::int64_t timeUs = 0;      // when it was sent: microseconds since 1970-01-01 UTC
    std::uint32_t address = 0;    // the address pinged, as a number (10.0.0.1 is 0x0A000001)
    std::uint32_t status = 0;     // 0 for a reply, else the echo's status code (11010: timed out)
    std::int64_t rttUs = 0;       // the round trip in microseconds
    std::uint8_t ttl = 0;         // the reply's time to live
    std::uint8_t tos = 0;         // the reply's type-of-service byte
    std::uint32_t replySize = 0;  // the bytes of data the reply carried
    std::int64_t pass = 1;        // the echo's pass, from 1
    // When it ended as the summary saw it: milliseconds after the
    // millisecond of its send (timeUs / 1000). A file of version 1 or 2
    // does not keep it: read from one, it is the send's and the round
    // trip's end, (timeUs + rttUs) / 1000 - timeUs / 1000.
    std::int64_t endMs = 0;

    bool operator==(const EchoNumbers&) const = default;
};

// What the numbers of an echo do not tell of its texts, for the few echoes
// that have any: the address as the engine gave it when it is not a dotted
// quad (empty when it is), and the error text when it is not the one the
// echo's status has.
struct EchoTexts {
    std::string addressText;
    std::string error;

    bool operator==(const EchoTexts&) const = default;
};

// One echo of a run.
struct RunEcho : EchoNumbers {
    std::string name;                // the host name typed for it; empty when pinged by address
    std::optional<EchoTexts> texts;  // none: the numbers tell its texts

    bool operator==(const RunEcho&) const = default;
};

// A line of the run's log that is not an echo's (the engine's message, a
// name that could not be looked up): it came after `afterEcho` echoes.
struct LogLine {
    std::uint64_t afterEcho = 0;
    std::string text;

    bool operator==(const LogLine&) const = default;
};

// How the run was started, and when it began and ended.
struct RunSettings {
    std::string start;  // the start field: a dotted address or a host name
    std::string end;    // the range's end address; empty for one host
    std::int32_t timeoutMs = 0;
    std::int32_t size = 0;
    std::int32_t repeatCount = 0;
    std::int32_t echoesAtOnce = 1;
    std::int64_t startedUs = 0;           // microseconds since 1970-01-01 UTC
    std::optional<std::int64_t> endedUs;  // none while the run is under way

    bool operator==(const RunSettings&) const = default;
};

// The limits every value of a run file is held to when it is read (and
// that a writer keeps to): docs/run-file.md gives the same table.
namespace limits {
constexpr std::int64_t kTime = std::int64_t{1} << 53;           // |microseconds| of any time or offset
constexpr std::int64_t kRtt = std::int64_t{4294967295} * 1000;  // the longest round trip an echo reports
constexpr std::uint32_t kStatus = 65535;
constexpr std::uint32_t kReplySize = 65535;
constexpr std::int64_t kEnd = 4294967295;  // ms from an echo's send to its end (49 days)
constexpr std::int64_t kPass = std::int64_t{1} << 53;
// Bytes of a name or of a field's text: an edit field holds at most 32,767
// characters of up to four bytes each.
constexpr std::size_t kText = std::size_t{1} << 17;
// Bytes of a log line: a field's text within a message of the program's.
constexpr std::size_t kLine = kText + 1024;

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF) without control characters, as the program's fields hold it:
// the only texts a run file keeps.
bool IsPlainText(std::string_view text);
}  // namespace limits

// The run database could not be made or written: the message names the file
// and gives the system's reason, for example
// Cannot write the run to "/home/me/.cache/vantrel/run-….db": No space left on device
class ERunError : public rtl::Exception {
public:
    using Exception::Exception;
};

// A run file that cannot be opened: missing, not a run file, made by a newer
// version, damaged, cut short or holding values no run can have. The message
// names the file and says which.
class ERunFileError : public rtl::Exception {
public:
    using Exception::Exception;
};

}  // namespace run
