#include "platform/stores/RowStore.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace stores {

const EchoRecords::Record& RowStore::EchoOf(std::size_t row) const {
    const auto at = std::lower_bound(echoes_.begin(), echoes_.end(), row,
                                     [](const auto& e, std::size_t r) { return e.first < r; });
    return at->second;
}

std::string_view RowStore::EchoCell(std::size_t row, std::size_t column) const {
    const EchoRecords::Record& record = EchoOf(row);
    std::string& out = scratch_[nextScratch_++ % 4];
    WriteEchoCell(records_.View(record, address_), record.flags & EchoRecords::kReplied, column, out);
    return out;
}

std::size_t RowStore::Cells(std::size_t row) const {
    if (rows_[row] & kEcho) return EchoCells(EchoOf(row).flags & EchoRecords::kReplied);
    if (rows_[row] & kMoved) return moved_.at(row).size();
    return End(row) - rows_[row];
}

std::string_view RowStore::Cell(std::size_t row, std::size_t column) const {
    if (rows_[row] & kEcho) return EchoCell(row, column);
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
    if (ends_.size() >= kEcho || rows_.size() >= kEcho) throw rtl::ERangeError("The list is full");
    rows_.push_back(static_cast<std::uint32_t>(ends_.size()));
    ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
}

void RowStore::AddEchoRow(const EchoView& echo) {
    if (ends_.size() >= kEcho || rows_.size() >= kEcho) throw rtl::ERangeError("The list is full");
    echoes_.emplace_back(static_cast<std::uint32_t>(rows_.size()), records_.Keep(echo, false));
    rows_.push_back(static_cast<std::uint32_t>(ends_.size()) | kEcho);
}

bool RowStore::EchoReplied(std::size_t row, const EchoView& echo) {
    if (row >= rows_.size() || !(rows_[row] & kEcho) || echoes_.empty() || echoes_.back().first != row)
        return false;
    EchoRecords::Record& record = echoes_.back().second;
    if (record.flags & EchoRecords::kReplied) return false;
    record = records_.Keep(echo, true);
    return true;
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
    if (ends_.size() >= kEcho) throw rtl::ERangeError("The list is full");
    Reserve(text.size());
    arena_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
}

void RowStore::Clear() {
    std::string().swap(arena_);
    std::vector<std::uint32_t>().swap(ends_);
    std::vector<std::uint32_t>().swap(rows_);
    moved_.clear();
    std::vector<std::pair<std::uint32_t, EchoRecords::Record>>().swap(echoes_);
    records_.Clear();
}

std::vector<std::string>& RowStore::Moved(std::size_t row) {
    if (!(rows_[row] & kMoved)) {
        std::vector<std::string> cells;
        for (std::size_t c = 0, n = Cells(row); c < n; ++c) cells.emplace_back(Cell(row, c));
        moved_[row] = std::move(cells);
        rows_[row] = (rows_[row] & ~kEcho) | kMoved;
    }
    return moved_[row];
}

void RowStore::Reserve(std::size_t more) const {
    if (arena_.size() + more >= std::size_t{0xFFFFFFFFu}) throw rtl::ERangeError("The list is full");
}

}  // namespace stores
