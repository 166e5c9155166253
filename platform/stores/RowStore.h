// The report list's rows: each a caption and its sub-items, all texts in one
// byte arena. It knows nothing of Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/stores/RecordWriter.h"

namespace stores {

// Rows of cells in one byte arena. A row's cells lie one after another, its
// caption first, and rows follow one another, so a cell is found by its end
// alone (4 bytes) and a row by its first cell (4 bytes). The last row may
// change freely, as an echo's handlers fill it; a row filled or renamed out
// of turn moves to a table on the side, and its place in the arena is left
// unused. Rows kept as records take no room of their own: consecutive rows
// of consecutive records are one span (first row, first record, count), so
// a run of them costs the same however long it is. A store that cannot take
// another row, cell or byte raises rtl::ERangeError ("The list is full").
class RowStore {
public:
    std::size_t Rows() const { return rows_; }

    // Cells of the row, the caption included; `row` below Rows().
    std::size_t Cells(std::size_t row) const;
    // The cell's text, the caller's to keep; empty past the row's last cell.
    std::string Cell(std::size_t row, std::size_t column) const;
    // The same into `out`, for readers of many cells.
    void ReadCell(std::size_t row, std::size_t column, std::string& out) const;

    // Appends a row without cells.
    void AddRow();
    // Sets cell 0, which a row has once it is named or given a sub-item.
    void SetCaption(std::size_t row, std::string_view text);
    void AppendCell(std::size_t row, std::string_view text);
    // The writer of the rows kept as records; it must outlive the store's
    // use of them, and null leaves those rows without cells.
    void SetWriter(const RowWriter* writer) { writer_ = writer; }
    // Appends a row kept as a record: its cells are the writer's, written
    // when read, and follow the record as it changes.
    void AddRecordRow(std::uint32_t record);
    // Whether the row's cells are still its record's (not set one by one
    // since); false for any other row.
    bool IsRecordRow(std::size_t row) const;
    // Removes every row and gives the memory back.
    void Clear();
    // Bytes held, for tests and figures.
    std::size_t MemoryBytes() const;

private:
    // Consecutive rows of one kind: rows set one by one (`first` is the
    // first one's index in starts_) or rows kept as records (`first` is the
    // first one's record, and each next row's record is one more).
    struct Span {
        std::size_t firstRow = 0;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        bool record = false;
    };
    static constexpr std::size_t kLimit = 0x40000000u;  // rows, and cells in the arena

    const Span& SpanOf(std::size_t row) const;
    // The row's index among the rows set one by one; the row is one of them.
    std::size_t PlainOf(const Span& span, std::size_t row) const {
        return span.first + (row - span.firstRow);
    }
    // One past the plain row's last cell in ends_: where the next plain
    // row's begin, moved or not (a moved row's old cells stay where they
    // were, unused).
    std::size_t End(std::size_t plain) const {
        return plain + 1 < starts_.size() ? starts_[plain + 1] : ends_.size();
    }
    // The moved row's cells, or null.
    const std::vector<std::string>* MovedRow(std::size_t row) const {
        if (moved_.empty()) return nullptr;
        const auto found = moved_.find(row);
        return found == moved_.end() ? nullptr : &found->second;
    }
    // The last row, when it still lies at the end of the arena.
    bool InTurn(std::size_t row) const;

    std::vector<std::string>& Moved(std::size_t row);
    void Reserve(std::size_t more) const;
    void Room() const;

    std::size_t rows_ = 0;
    std::string arena_;
    std::vector<std::uint32_t> ends_;    // where each cell ends in the arena
    std::vector<std::uint32_t> starts_;  // each plain row's first cell in ends_
    std::vector<Span> spans_;            // by first row
    mutable std::size_t lastSpan_ = 0;   // where the last lookup found its row
    std::unordered_map<std::size_t, std::vector<std::string>> moved_;
    const RowWriter* writer_ = nullptr;
};

}  // namespace stores
