// The report list's rows: each a caption and its sub-items, all texts in one
// byte arena. It knows nothing of Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/stores/RecordWriter.h"

namespace stores {

// Rows of cells in one byte arena. A row's cells lie one after another, its
// caption first, and rows follow one another, so a cell is found by its end
// alone (4 bytes) and a row by its first cell (4 bytes). The last row may
// change freely, as an echo's handlers fill it; a row filled or renamed out
// of turn moves to a table on the side, and its place in the arena is left
// unused. A store that cannot take another row, cell or byte raises
// rtl::ERangeError ("The list is full").
class RowStore {
public:
    std::size_t Rows() const { return rows_.size(); }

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

private:
    static constexpr std::uint32_t kMoved = 0x80000000u;   // in rows_: the row lives in moved_
    static constexpr std::uint32_t kRecord = 0x40000000u;  // in rows_: the row is a record in records_
    static constexpr std::uint32_t kFlags = kMoved | kRecord;

    // One past the row's last cell in ends_: where the next row's begin,
    // moved or not (a moved row's old cells stay where they were, unused).
    std::size_t End(std::size_t row) const {
        return row + 1 < rows_.size() ? rows_[row + 1] & ~kFlags : ends_.size();
    }

    // The last row, when it still lies at the end of the arena.
    bool InTurn(std::size_t row) const { return row + 1 == rows_.size() && !(rows_[row] & kFlags); }

    std::vector<std::string>& Moved(std::size_t row);
    void Reserve(std::size_t more) const;

    std::string arena_;
    std::vector<std::uint32_t> ends_;  // where each cell ends in the arena
    std::vector<std::uint32_t> rows_;  // each row's first cell in ends_, or kMoved
    std::unordered_map<std::size_t, std::vector<std::string>> moved_;
    std::uint32_t RecordOf(std::size_t row) const;
    const RowWriter* writer_ = nullptr;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> records_;  // (row, record), by row
};

}  // namespace stores
