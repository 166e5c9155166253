// The one writer of an echo's texts: the report list's cells and the log's
// four lines, from an EchoResult, and the lengths of those lines for
// assistive technology, both through the same code (one set of constants,
// one path). EchoBook keeps a run's echoes in little room and gives the
// platform's row and line stores their texts by record number; given an
// archive of them (the run's database), it keeps only a bounded tail and
// reads older records back from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/stores/RecordWriter.h"
#include "results/EchoResult.h"

namespace results {

// The report list's columns, in their order.
enum EchoColumn : std::size_t {
    kColumnAddress,
    kColumnRoundTrip,
    kColumnTtl,
    kColumnType,
    kColumnStatus,
    kColumnDataSize,
    kEchoColumns
};

// The row's cells: kEchoColumns of them once the echo has ended, the
// caption alone while it waits.
std::size_t EchoCells(const EchoResult& echo);
// The cell's text into `out` (overwritten); empty past the row's last cell.
void WriteEchoCell(const EchoResult& echo, std::size_t column, std::string& out);
// The row's caption: the address, and the host as typed in brackets when it
// is not the address's own text ("10.0.0.1 [gw.example]").
std::string EchoCaption(const EchoResult& echo);
// The Status cell: "Received", or "ERROR: " and the status's text.
std::string EchoStatus(const EchoResult& echo);

// The log's lines: the "Sending" line while the echo waits, then four.
std::size_t EchoLines(const EchoResult& echo);
void WriteEchoLine(const EchoResult& echo, std::size_t line, std::string& out);
// The line's length in UTF-16 units as WriteEchoLine writes it, without
// writing it; -1 when a text in it is not ASCII.
int EchoLineUnits(const EchoResult& echo, std::size_t line);

// The records of a book kept elsewhere as well (the run's database), which
// the book reads back once it no longer holds them in memory.
class EchoArchive {
public:
    virtual ~EchoArchive() = default;
    // How many records, from the first, the archive holds for good: the
    // book drops from memory none at or after this. The archive holds
    // echoes that ended (replied), no request still waiting.
    virtual std::uint64_t Written() const = 0;
    // Records `first` to `first + count - 1`, all below Written(), into
    // `out` (overwritten), in order; false when they cannot be read.
    virtual bool Read(std::uint64_t first, std::size_t count, std::vector<EchoResult>& out) const = 0;
};

// A run's echoes by record number, from 0 in the order added: the address
// in four bytes and the host and status texts as indexes into a table of
// the texts seen. The writer of the rows and lines kept as those records.
//
// Without an archive every record stays in memory. With one, the book keeps
// the last kTail records at least and drops older ones as the archive takes
// them for good; a record read after that comes back from the archive a page
// at a time into a cache of a few pages, so its memory stays the same
// however long the run. A record the archive cannot give reads as an echo
// of no address that failed with no text.
class EchoBook : public stores::RowWriter, public stores::LineWriter {
public:
    EchoBook() = default;
    EchoBook(const EchoBook&) = delete;
    EchoBook& operator=(const EchoBook&) = delete;

    // Keeps an echo; its record number. Raises rtl::ERangeError when full.
    std::uint32_t Add(const EchoResult& echo);
    // The record's echo becomes `echo` (a reply for the request kept).
    void Set(std::uint32_t record, const EchoResult& echo);
    EchoResult Result(std::uint32_t record) const;
    std::size_t Records() const { return first_ + kept_.size(); }
    // Forgets every echo and the archive, and gives the memory back.
    void Clear();
    std::size_t MemoryBytes() const;
    // Where records dropped from memory are read back; it must outlive the
    // book's use of it. Its first record is the book's next one to be
    // added, or the book's first (a book filled from the archive alone,
    // AddArchived).
    void SetArchive(const EchoArchive* archive);
    // Counts `count` more records that the archive alone holds (all below
    // its Written()), without keeping them: a run read from a file.
    void AddArchived(std::uint64_t count);
    // The records held in memory: the tail, and the cached pages.
    std::size_t RecordsInMemory() const;

    // Records kept in memory however much the archive holds, and how many
    // more gather before the oldest go; records a page of the cache holds,
    // and the pages.
    static constexpr std::size_t kTail = 16384, kTrimEvery = 4096, kPage = 256, kPages = 64;

    std::size_t Cells(std::uint32_t record) const override;
    void WriteCell(std::uint32_t record, std::size_t column, std::string& out) const override;
    std::size_t Lines(std::uint32_t record) const override;
    void WriteLine(std::uint32_t record, std::size_t line, std::string& out) const override;
    int LineUnits(std::uint32_t record, std::size_t line) const override;

    // What a record holds, for the writer.
    struct Kept {
        std::uint32_t address = 0;        // the number, or an index (kTextAddress)
        std::uint32_t host = 0;           // an index, or kNoText
        std::uint32_t error = 0;          // an index, or kNoText
        std::uint32_t roundTripMs = 0;    // whole, up to 2^32 - 1
        std::uint16_t roundTripRest = 0;  // the microseconds beyond them
        std::uint16_t dataSize = 0;
        std::int32_t size = 0;
        std::uint32_t status = 0;
        std::uint8_t ttl = 0;
        std::uint8_t tos = 0;
        std::uint8_t flags = 0;
    };
    static constexpr std::uint8_t kTextAddress = 1, kAnswered = 2, kReplied = 4;
    static constexpr std::uint32_t kNoText = 0xFFFFFFFFu;

private:
    Kept Keep(const EchoResult& echo) const;
    std::uint32_t Name(std::string_view text) const;
    std::string_view Text(std::uint32_t index) const;
    // The record, its address, host and error texts into `texts`.
    const Kept& Read(std::uint32_t record, std::string_view (&texts)[3]) const;
    const Kept& ReadTexts(const Kept& kept, std::string_view (&texts)[3]) const;
    const Kept& KeptOf(std::uint32_t record) const;
    void Trim();

    struct Page {
        std::uint64_t first = UINT64_MAX;  // its first record; UINT64_MAX: unused
        std::uint64_t used = 0;            // when last read, for the least recently used
        std::vector<Kept> kept;
    };

    std::uint64_t first_ = 0;  // the first record of kept_
    std::deque<Kept> kept_;    // records from first_ on
    // The newest record, kept_.back(): the one a run's stores ask about and
    // its reply changes, found without the deque's index arithmetic.
    std::uint32_t newest_ = kNoText;
    const EchoArchive* archive_ = nullptr;
    mutable std::vector<Page> pages_;
    mutable std::uint64_t reads_ = 0;
    mutable std::size_t lastPage_ = 0;
    mutable std::vector<EchoResult> readBack_;
    // The texts seen, written and read back alike; a run meets a few.
    mutable std::vector<std::string> names_;
    mutable std::unordered_map<std::string, std::uint32_t> index_;
    mutable std::uint32_t last_ = kNoText;
    // The record of the tail Read gave last, and a copy of it.
    mutable std::uint32_t readRecord_ = kNoText;
    mutable Kept read_;
};

}  // namespace results
