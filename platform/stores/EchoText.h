// One echo as the list and the log keep it: a compact record, and the one
// writer of its texts (the row's cells and the log's lines), so that a text
// is written only when something reads it. It knows nothing of Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace stores {

// What an echo's texts are written from.
struct EchoView {
    std::string_view address;  // the address the echo went to
    std::string_view host;     // the host as typed
    std::string_view error;    // the status text, when unanswered
    std::int32_t size = 0;     // bytes sent
    std::uint32_t roundTrip = 0;
    std::uint16_t dataSize = 0;
    std::uint8_t ttl = 0;
    std::uint8_t tos = 0;
    bool answered = false;
};

// The row's cells: 0 the caption, then round trip, TTL, "Type (TOS)",
// status and size; a row whose echo is not answered yet has the caption
// only. `out` is overwritten.
void WriteEchoCell(const EchoView& echo, bool replied, std::size_t column, std::string& out);
std::size_t EchoCells(bool replied);

// The log's lines: the "Sending" line while the echo waits, then four.
void WriteEchoLine(const EchoView& echo, bool replied, std::size_t line, std::string& out);
std::size_t EchoLines(bool replied);
// The bytes WriteEchoLine writes for that line, without writing it.
std::size_t EchoLineLength(const EchoView& echo, bool replied, std::size_t line);

// Echoes in little room: the dotted address in four bytes, the host and the
// status text as an index into a table of the texts seen.
class EchoRecords {
public:
    struct Record {
        std::uint32_t address = 0;  // the dotted address's number, or an index (kNamedAddress)
        std::uint32_t host = 0;     // an index, or kSameHost
        std::uint32_t error = 0;    // an index
        std::uint32_t roundTrip = 0;
        std::int32_t size = 0;
        std::uint16_t dataSize = 0;
        std::uint8_t ttl = 0;
        std::uint8_t tos = 0;
        std::uint8_t flags = 0;
    };
    static constexpr std::uint8_t kNamedAddress = 1, kAnswered = 2, kReplied = 4;
    static constexpr std::uint32_t kSameHost = 0xFFFFFFFFu;

    Record Keep(const EchoView& echo, bool replied);
    // The view reads its texts from `buffer` and the table; valid while
    // both are.
    EchoView View(const Record& record, std::string& buffer) const;
    void Clear();
    std::size_t MemoryBytes() const;

private:
    std::uint32_t Name(std::string_view text);
    std::vector<std::string> names_;
    std::unordered_map<std::string, std::uint32_t> index_;
    std::uint32_t last_ = kSameHost;
};

}  // namespace stores
