// A compact, append-only store of strings: the log's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stores/RecordWriter.h"

namespace stores {

// Strings kept in order in little memory, for the log's lines. Appending one and removing the last cost the
// same however many there are, and every string reads back exactly as it was given.
//
// A string that shares its beginning and its end with one of the few strings
// just before it (as the lines of a log do) is
// kept as a reference to that one plus the bytes in between; after a few such
// references in a row a string is kept whole again, so reading any one
// follows a short chain. The bytes lie in blocks that never move, so an
// append never copies what is already stored. Entries kept as records take
// no bytes of their own: consecutive records of as many lines each are one
// span (first line, first record, count, lines each), so a log of them costs
// the same however long it is. It knows nothing of Qt.
class TextStore {
public:
    TextStore();
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    std::size_t Size() const { return lines_; }
    void Append(std::string_view text);
    // The writer of the entries kept as records; it must outlive the
    // store's use of them, and null leaves their lines empty.
    void SetWriter(const LineWriter* writer) { writer_ = writer; }
    const LineWriter* Writer() const { return writer_; }
    // Appends an entry kept as a record: its lines (as many as the writer
    // says) read back as the writer writes them, written when read.
    void AppendRecord(std::uint32_t record);
    // The record whose lines end the store and its first line, when they
    // do. PopBack takes a record's lines off one by one.
    bool LastRecord(std::uint32_t& record, std::size_t& first) const;
    // The record whose lines end the store (LastRecord) has changed: its
    // lines become as many as the writer gives now, as PopBack of each and
    // AppendRecord would leave them, without taking its span apart. False,
    // and nothing changed, when the last lines are not that record's.
    bool ReplaceLastRecord(std::uint32_t record);
    // Removes the last string (nothing when there is none).
    void PopBack();
    // Removes everything and gives the memory back.
    void Clear();
    // The string at `index` into `out`; rtl::ERangeError unless below Size().
    void Read(std::size_t index, std::string& out) const;
    std::string At(std::size_t index) const {
        std::string s;
        Read(index, s);
        return s;
    }
    // Bytes held, for tests and figures.
    std::size_t MemoryBytes() const;
    void Swap(TextStore& other) noexcept;

    // Reads the strings from `first` on, one after another, each in constant
    // time. Valid while the store is not changed.
    class Reader {
    public:
        Reader(const TextStore& store, std::size_t first);
        bool AtEnd() const { return next_ >= store_.lines_; }
        // The next string into `out`.
        void Next(std::string& out);

    private:
        const TextStore& store_;
        std::size_t first_;       // the first string read from the bytes, as plainNext_ counts
        std::size_t next_;        // the next line
        std::size_t span_;        // the span of the line read last, or of `first`
        std::size_t plainNext_;   // the next string kept in the bytes
        std::uint64_t position_;  // where that one lies
        std::string recent_[8];
    };

    // How far back a string may refer, and how many references may follow
    // one another before a string is kept whole.
    static constexpr int kWindow = 8;
    static constexpr int kMaxDepth = 12;

private:
    // Consecutive lines of one kind: strings kept in the bytes (`first` is
    // the first one's index among them), or the lines of consecutive
    // records of `lines` lines each but the last, which has `lastLines` (it
    // may be losing its lines one by one). `plain` is how many strings kept
    // in the bytes come before the span.
    struct Span {
        std::uint64_t firstLine = 0;
        std::uint64_t plain = 0;
        std::uint32_t first = 0;  // the first record, for a span of records
        std::uint32_t count = 0;  // strings, or records
        std::uint32_t lines = 0;
        std::uint32_t lastLines = 0;
        bool record = false;
        std::uint64_t Lines() const {
            return record ? std::uint64_t{count - 1} * lines + lastLines : std::uint64_t{count};
        }
    };
    const Span* SpanOf(std::size_t index) const;
    void AppendRecordLines(std::uint32_t record, std::size_t lines);
    // The line of a record into `out`; false when `index` is no record's line.
    bool ReadRecord(const Span& span, std::size_t index, std::string& out) const;
    std::vector<Span> spans_;
    mutable std::size_t lastSpan_ = 0;
    std::size_t lines_ = 0;
    const LineWriter* writer_ = nullptr;

    // The strings kept in the bytes, by their own index.
    void AppendPlain(std::string_view text);
    void PopPlain();
    void ReadPlain(std::size_t index, std::string& out) const { ReadWithDepth(index, out); }

    struct Record;
    struct Recent {
        std::string text;
        std::uint64_t position = 0;
        int depth = 0;
    };
    Record Decode(std::uint64_t position) const;
    std::uint64_t After(const Record& record) const;
    std::uint64_t Locate(std::size_t index) const;
    int ReadWithDepth(std::size_t index, std::string& out) const;
    char* Reserve(std::size_t bytes, std::uint64_t& position);
    void NewBlock(std::size_t bytes);
    void Truncate(std::uint64_t position);
    void RefillRecent();
    const Recent& RecentBack(int k) const;  // k = 1: the last string

    static constexpr std::size_t kGroup = 16;  // strings per index entry
    std::vector<char*> blocks_;
    std::vector<std::uint32_t> used_;      // bytes used in each block
    std::vector<std::uint32_t> capacity_;  // size of each block
    std::vector<std::uint64_t> groups_;    // where strings 0, 16, 32, ... begin
    std::size_t plains_ = 0;               // strings kept in the bytes
    Recent recent_[kWindow];               // the last strings, a ring
    int recentHead_ = 0;                   // slot for the next one
    int recentCount_ = 0;
    int lastBack_ = 0;  // how far back the last reference went
};

}  // namespace stores
