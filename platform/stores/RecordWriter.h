// Records that a store keeps for the layer above it: the store holds each
// one as the number it was given and asks the writer it was given for its
// texts. It knows nothing of what a record is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stores {

// The cells of a row kept as a record (RowStore::AddRecordRow).
class RowWriter {
public:
    virtual ~RowWriter() = default;
    // The cells of the record's row, its caption included.
    virtual std::size_t Cells(std::uint32_t record) const = 0;
    // The cell's text into `out` (overwritten); empty past the last cell.
    virtual void WriteCell(std::uint32_t record, std::size_t column, std::string& out) const = 0;
};

// The lines of a log entry kept as a record (TextStore::AppendRecord).
class LineWriter {
public:
    virtual ~LineWriter() = default;
    virtual std::size_t Lines(std::uint32_t record) const = 0;
    // The line's text into `out` (overwritten); empty past the last line.
    virtual void WriteLine(std::uint32_t record, std::size_t line, std::string& out) const = 0;
    // The line's length in UTF-16 units without writing it, or -1 when that
    // cannot be told without writing it.
    virtual int LineUnits(std::uint32_t record, std::size_t line) const = 0;
};

}  // namespace stores
