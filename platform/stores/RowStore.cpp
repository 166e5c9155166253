#include "platform/stores/RowStore.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace stores {

std::uint32_t RowStore::RecordOf(std::size_t row) const {
    // Where every row so far is a record's, the row's entry is its own index.
    if (row < records_.size() && records_[row].first == row) return records_[row].second;
    const auto at = std::lower_bound(records_.begin(), records_.end(), row,
                                     [](const auto& e, std::size_t r) { return e.first < r; });
    return at->second;
}

bool RowStore::IsRecordRow(std::size_t row) const { return row < rows_.size() && (rows_[row] & kRecord); }

std::size_t RowStore::Cells(std::size_t row) const {
    if (rows_[row] & kRecord) return writer_ ? writer_->Cells(RecordOf(row)) : 0;
    if (rows_[row] & kMoved) return moved_.at(row).size();
    return End(row) - rows_[row];
}

std::string RowStore::Cell(std::size_t row, std::size_t column) const {
    std::string text;
    ReadCell(row, column, text);
    return text;
}

void RowStore::ReadCell(std::size_t row, std::size_t column, std::string& out) const {
    out.clear();
    if (rows_[row] & kRecord) {
        if (writer_) writer_->WriteCell(RecordOf(row), column, out);
        return;
    }
    if (rows_[row] & kMoved) {
        const std::vector<std::string>& cells = moved_.at(row);
        if (column < cells.size()) out.assign(cells[column]);
        return;
    }
    const std::size_t cell = rows_[row] + column;
    if (cell >= End(row)) return;
    const std::size_t begin = cell == 0 ? 0 : ends_[cell - 1];
    out.assign(arena_, begin, ends_[cell] - begin);
}

void RowStore::AddRow() {
    if (ends_.size() >= kRecord || rows_.size() >= kRecord) throw rtl::ERangeError("The list is full");
    rows_.push_back(static_cast<std::uint32_t>(ends_.size()));
    ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
}

void RowStore::AddRecordRow(std::uint32_t record) {
    if (ends_.size() >= kRecord || rows_.size() >= kRecord) throw rtl::ERangeError("The list is full");
    records_.emplace_back(static_cast<std::uint32_t>(rows_.size()), record);
    rows_.push_back(static_cast<std::uint32_t>(ends_.size()) | kRecord);
}

void RowStore::SetCaption(std::size_t row, std::string_view text) {
    if (!InTurn(row)) {
        Moved(row)[0] = std::string(text);
        return;
    }
    // The last row: its cells behind the caption move with it.
    const std::size_t first = rows_[row];
    const std::size_t begin = first == 0 ? 0 : ends_[first - 1];
    const std::size_t oldSize = ends_[first] - begin;
    Reserve(text.size());
    arena_.replace(begin, oldSize, text);
    for (std::size_t c = first; c < ends_.size(); ++c)
        ends_[c] = static_cast<std::uint32_t>(ends_[c] - oldSize + text.size());
}

void RowStore::AppendCell(std::size_t row, std::string_view text) {
    if (!InTurn(row)) {
        Moved(row).emplace_back(text);
        return;
    }
    if (ends_.size() >= kRecord) throw rtl::ERangeError("The list is full");
    Reserve(text.size());
    arena_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
}

void RowStore::Clear() {
    std::string().swap(arena_);
    std::vector<std::uint32_t>().swap(ends_);
    std::vector<std::uint32_t>().swap(rows_);
    moved_.clear();
    std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(records_);
}

std::vector<std::string>& RowStore::Moved(std::size_t row) {
    if (!(rows_[row] & kMoved)) {
        std::vector<std::string> cells;
        for (std::size_t c = 0, n = Cells(row); c < n; ++c) cells.emplace_back(Cell(row, c));
        moved_[row] = std::move(cells);
        rows_[row] = (rows_[row] & ~kRecord) | kMoved;
    }
    return moved_[row];
}

void RowStore::Reserve(std::size_t more) const {
    if (arena_.size() + more >= std::size_t{0xFFFFFFFFu}) throw rtl::ERangeError("The list is full");
}

}  // namespace stores
