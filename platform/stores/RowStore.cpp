#include "platform/stores/RowStore.h"

#include <utility>

#include "platform/rtl/SysUtils.h"

namespace stores {

std::size_t RowStore::Cells(std::size_t row) const {
    if (rows_[row] & kMoved) return moved_.at(row).size();
    return End(row) - rows_[row];
}

std::string_view RowStore::Cell(std::size_t row, std::size_t column) const {
    if (rows_[row] & kMoved) {
        const std::vector<std::string>& cells = moved_.at(row);
        return column < cells.size() ? std::string_view(cells[column]) : std::string_view();
    }
    const std::size_t cell = rows_[row] + column;
    if (cell >= End(row)) return {};
    const std::size_t begin = cell == 0 ? 0 : ends_[cell - 1];
    return std::string_view(arena_).substr(begin, ends_[cell] - begin);
}

void RowStore::AddRow() {
    if (ends_.size() >= kMoved || rows_.size() >= kMoved) throw rtl::ERangeError("The list is full");
    rows_.push_back(static_cast<std::uint32_t>(ends_.size()));
    ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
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
    if (ends_.size() >= kMoved) throw rtl::ERangeError("The list is full");
    Reserve(text.size());
    arena_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
}

void RowStore::Clear() {
    std::string().swap(arena_);
    std::vector<std::uint32_t>().swap(ends_);
    std::vector<std::uint32_t>().swap(rows_);
    moved_.clear();
}

std::vector<std::string>& RowStore::Moved(std::size_t row) {
    if (!(rows_[row] & kMoved)) {
        std::vector<std::string> cells;
        for (std::size_t c = 0, n = Cells(row); c < n; ++c) cells.emplace_back(Cell(row, c));
        moved_[row] = std::move(cells);
        rows_[row] |= kMoved;
    }
    return moved_[row];
}

void RowStore::Reserve(std::size_t more) const {
    if (arena_.size() + more >= std::size_t{0xFFFFFFFFu}) throw rtl::ERangeError("The list is full");
}

}  // namespace stores
