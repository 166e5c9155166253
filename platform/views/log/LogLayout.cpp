/*
 * Builds a QTextLayout for a line on demand and answers questions about rows and caret movement
 * from it. The other methods reach a line's layout through Of, which does not check whether a
 * cached layout is still current, so a change of text, font or width has to be followed by Forget
 * or ForgetLine. A reference from Of holds until the cache is cleared or the line is forgotten,
 * and another call of Of may do that.
 */
#include "platform/views/log/LogLayout.h"

#include <QAbstractScrollArea>
#include <QTextOption>

#include <algorithm>

namespace views {

LogLayout::Laid& LogLayout::Of(std::size_t line) {
    const auto found = layouts_.find(line);
    if (found != layouts_.end()) return *found->second;
    // A full cache is dropped whole, which ends the references given out before. Take what is
    // needed from one line before asking for the next.
    if (layouts_.size() >= kCacheLines) layouts_.clear();
    auto laid = std::make_unique<Laid>();
    laid->layout.setText(ToQString(store_.At(line)));
    laid->layout.setFont(view_.font());
    QTextOption option;
    option.setWrapMode(wrap_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    laid->layout.setTextOption(option);
    laid->layout.setCacheEnabled(true);
    laid->layout.beginLayout();
    int rows = 0;
    const int spacing = Spacing();
    for (;;) {
        QTextLine row = laid->layout.createLine();
        if (!row.isValid()) break;
        row.setLineWidth(wrap_ ? TextWidth() : 1e7);
        row.setPosition(QPointF(0, rows * spacing));
        // The cast drops the fraction and the 1 makes up for it: 100.4 counts as 101. The value
        // just grows until ForgetWidest.
        if (!wrap_) widest_ = std::max(widest_, static_cast<int>(row.naturalTextWidth()) + 1);
        ++rows;
    }
    laid->layout.endLayout();
    // A line takes at least one row, which the row arithmetic and the hit test rely on.
    laid->rows = std::max(1, rows);
    // The layout lives on the heap, so this reference stays good when the pointer moves into the
    // map.
    Laid& ref = *laid;
    laidEnd_ = std::max(laidEnd_, line + 1);
    layouts_.emplace(line, std::move(laid));
    return ref;
}

// At least 1, because callers divide by it.
int LogLayout::Spacing() const { return std::max(1, view_.fontMetrics().lineSpacing()); }
int LogLayout::TextWidth() const { return std::max(1, view_.viewport()->width() - 2 * kLogMargin); }
int LogLayout::VisibleRows() const {
    return std::max(1, (view_.viewport()->height() - kLogMargin) / Spacing());
}

RowPos LogLayout::EndTop() {
    const std::size_t count = store_.Size();
    if (count == 0) return RowPos{};
    int remaining = VisibleRows();
    // Walks back from the last line until the view is full. With 5 rows to fill and last lines of
    // 4 and 2 rows, 3 remain after the last, so the top is row 1 of the line before.
    for (std::size_t line = count; line-- > 0;) {
        const int rows = RowsOf(line);
        if (rows >= remaining) return RowPos{line, rows - remaining};
        remaining -= rows;
    }
    return RowPos{};
}

RowPos LogLayout::MoveRows(RowPos p, int rows) {
    // Goes row by row, so just the lines passed on the way are laid out.
    while (rows > 0) {
        if (p.row + 1 < RowsOf(p.line))
            ++p.row;
        else if (p.line + 1 < store_.Size())
            p = RowPos{p.line + 1, 0};
        else
            break;
        --rows;
    }
    while (rows < 0) {
        if (p.row > 0)
            --p.row;
        else if (p.line > 0)
            p = RowPos{p.line - 1, RowsOf(p.line - 1) - 1};
        else
            break;
        ++rows;
    }
    return p;
}

RowPos LogLayout::RowOf(Pos p) {
    const QTextLine row = Of(p.line).layout.lineForTextPosition(p.column);
    return RowPos{p.line, row.isValid() ? row.lineNumber() : 0};
}

Pos LogLayout::Step(Pos p, bool forward, QTextLayout::CursorMode mode) {
    Laid& laid = Of(p.line);
    const int length = laid.layout.text().size();
    if (forward) {
        // The line break counts as one step, in word mode too: from the end of a line to the start
        // of the next.
        if (p.column >= length) return p.line + 1 < store_.Size() ? Pos{p.line + 1, 0} : p;
        return Pos{p.line, laid.layout.nextCursorPosition(p.column, mode)};
    }
    if (p.column <= 0) {
        if (p.line == 0) return p;
        return Pos{p.line - 1, static_cast<int>(Of(p.line - 1).layout.text().size())};
    }
    return Pos{p.line, laid.layout.previousCursorPosition(p.column, mode)};
}

Pos LogLayout::Vertical(Pos p, int rows) {
    Laid& laid = Of(p.line);
    const QTextLine current = laid.layout.lineForTextPosition(p.column);
    // Taken before MoveRows, which may lay out other lines and so clear the cache that this row
    // belongs to.
    const qreal x = current.isValid() ? current.cursorToX(p.column) : 0;
    const RowPos target = MoveRows(RowPos{p.line, current.isValid() ? current.lineNumber() : 0}, rows);
    const QTextLine row = Of(target.line).layout.lineAt(target.row);
    return Pos{target.line, row.isValid() ? row.xToCursor(x) : 0};
}

Pos LogLayout::RowEdge(Pos p, bool end) {
    const QTextLine row = Of(p.line).layout.lineForTextPosition(p.column);
    if (!row.isValid()) return p;
    return Pos{p.line, end ? row.textStart() + row.textLength() : row.textStart()};
}

}  // namespace views
