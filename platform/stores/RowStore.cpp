/*
 * Finds and edits table rows that are kept in three forms. A lookup tries the side table first,
 * then the row's span, which leads either to the writer or, through starts_ and ends_, to a slice
 * of the arena. Edits to a last plain row change the arena in place; others go to a copy in the
 * side table, which hides the span's answer from then on.
 */
#include "platform/stores/RowStore.h"

#include <algorithm>
#include <utility>

#include "platform/rtl/SysUtils.h"

namespace stores {

// Rows are read near one another (a screenful, a walk from the top): the
// span of the last lookup, or the one after it, is most often the row's.
const RowStore::Span& RowStore::SpanOf(std::size_t row) const {
    const auto holds = [row](const Span& s) { return row >= s.firstRow && row - s.firstRow < s.count; };
    if (lastSpan_ < spans_.size() && holds(spans_[lastSpan_])) return spans_[lastSpan_];
    if (lastSpan_ + 1 < spans_.size() && holds(spans_[lastSpan_ + 1])) return spans_[++lastSpan_];
    // The span before the first one beginning after the row holds it: with spans beginning at 0, 5
    // and 9, row 6 gives index 2, then 1. The row must exist, or there may be no such span.
    const auto at = std::upper_bound(spans_.begin(), spans_.end(), row,
                                     [](std::size_t r, const Span& s) { return r < s.firstRow; });
    lastSpan_ = static_cast<std::size_t>(at - spans_.begin()) - 1;
    return spans_[lastSpan_];
}

bool RowStore::IsRecordRow(std::size_t row) const {
    return row < rows_ && SpanOf(row).record && MovedRow(row) == nullptr;
}

bool RowStore::InTurn(std::size_t row) const {
    return row + 1 == rows_ && !spans_.back().record && MovedRow(row) == nullptr;
}

std::size_t RowStore::Cells(std::size_t row) const {
    if (const auto* cells = MovedRow(row)) return cells->size();
    const Span& span = SpanOf(row);
    // Records count up with rows: in a span of first row 10 and first record 40, row 12 is record
    // 42.
    if (span.record)
        return writer_ ? writer_->Cells(span.first + static_cast<std::uint32_t>(row - span.firstRow)) : 0;
    const std::size_t plain = PlainOf(span, row);
    return End(plain) - starts_[plain];
}

std::string RowStore::Cell(std::size_t row, std::size_t column) const {
    std::string text;
    ReadCell(row, column, text);
    return text;
}

void RowStore::ReadCell(std::size_t row, std::size_t column, std::string& out) const {
    out.clear();
    if (const auto* cells = MovedRow(row)) {
        if (column < cells->size()) out.assign((*cells)[column]);
        return;
    }
    const Span& span = SpanOf(row);
    if (span.record) {
        if (writer_)
            writer_->WriteCell(span.first + static_cast<std::uint32_t>(row - span.firstRow), column, out);
        return;
    }
    const std::size_t plain = PlainOf(span, row);
    const std::size_t cell = starts_[plain] + column;
    if (cell >= End(plain)) return;
    // A cell begins where the one before it ends, even when that one is another row's.
    const std::size_t begin = cell == 0 ? 0 : ends_[cell - 1];
    out.assign(arena_, begin, ends_[cell] - begin);
}

void RowStore::Room() const {
    if (ends_.size() >= kLimit || rows_ >= kLimit) throw rtl::ERangeError("The list is full");
}

void RowStore::AddRow() {
    Room();
    if (spans_.empty() || spans_.back().record)
        spans_.push_back(Span{rows_, static_cast<std::uint32_t>(starts_.size()), 0, false});
    starts_.push_back(static_cast<std::uint32_t>(ends_.size()));
    // An empty caption cell, so that SetCaption has one to replace and the first AppendCell lands
    // in column 1.
    ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
    ++spans_.back().count;
    ++rows_;
}

void RowStore::AddRecordRow(std::uint32_t record) {
    Room();
    Span* last = spans_.empty() ? nullptr : &spans_.back();
    // After records 7 and 8, record 9 lengthens the span; 8 again, or 10, begins another.
    if (last && last->record && last->first + last->count == record && last->count < UINT32_MAX) {
        ++last->count;
    } else {
        spans_.push_back(Span{rows_, record, 1, true});
    }
    ++rows_;
}

void RowStore::SetCaption(std::size_t row, std::string_view text) {
    if (!InTurn(row)) {
        Moved(row)[0] = std::string(text);
        return;
    }
    // The last row: its cells behind the caption move with it.
    const std::size_t first = starts_.back();
    const std::size_t begin = first == 0 ? 0 : ends_[first - 1];
    const std::size_t oldSize = ends_[first] - begin;
    Reserve(text.size());
    arena_.replace(begin, oldSize, text);
    // Renaming "ab" to "abcd" in a row whose cells end at 2 and 5 moves those ends to 4 and 7.
    for (std::size_t c = first; c < ends_.size(); ++c)
        ends_[c] = static_cast<std::uint32_t>(ends_[c] - oldSize + text.size());
}

void RowStore::AppendCell(std::size_t row, std::string_view text) {
    if (!InTurn(row)) {
        Moved(row).emplace_back(text);
        return;
    }
    // Both limits are tested before anything is added, so a full store keeps the row as it was.
    if (ends_.size() >= kLimit) throw rtl::ERangeError("The list is full");
    Reserve(text.size());
    arena_.append(text);
    ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
}

void RowStore::Clear() {
    rows_ = 0;
    // Swapping with an empty temporary frees the buffer, which clear() may keep.
    std::string().swap(arena_);
    std::vector<std::uint32_t>().swap(ends_);
    std::vector<std::uint32_t>().swap(starts_);
    std::vector<Span>().swap(spans_);
    lastSpan_ = 0;
    moved_.clear();
}

std::size_t RowStore::MemoryBytes() const {
    std::size_t bytes = sizeof *this + arena_.capacity() + ends_.capacity() * 4 + starts_.capacity() * 4 +
                        spans_.capacity() * sizeof(Span);
    for (const auto& [row, cells] : moved_) {
        bytes += 64 + cells.capacity() * sizeof(std::string);
        for (const std::string& cell : cells) bytes += cell.capacity();
    }
    return bytes;
}

std::vector<std::string>& RowStore::Moved(std::size_t row) {
    const auto found = moved_.find(row);
    if (found != moved_.end()) return found->second;
    // Built outside moved_, because Cell looks there first and would find an entry put in early
    // still empty. For a record's row this freezes the texts: later changes to the record no
    // longer show.
    std::vector<std::string> cells;
    for (std::size_t c = 0, n = Cells(row); c < n; ++c) cells.emplace_back(Cell(row, c));
    return moved_[row] = std::move(cells);
}

void RowStore::Reserve(std::size_t more) const {
    // Cell ends are stored in 32 bits, so the arena's size must fit them.
    if (arena_.size() + more >= std::size_t{0xFFFFFFFFu}) throw rtl::ERangeError("The list is full");
}

}  // namespace stores
