// Painting the log: only the lines on screen, the selection over them and
// the caret.
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

#include "platform/views/log/LogView.h"

namespace views {

void LogView::paintEvent(QPaintEvent* event) {
    // Painted whole before the frame was due (a picture taken of the
    // window, an expose): what is drawn is the text as it is now, and
    // the frame has come.
    if (frame_.isActive() && event->region().contains(viewport()->rect())) {
        frame_.stop();
        Frame(false);
    }
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.setPen(pal.color(QPalette::Text));
    const int height = viewport()->height();
    const int spacing = layout_.Spacing();
    const int xOrigin = kLogMargin - horizontalScrollBar()->value();
    const Pos from = std::min(anchor_, caret_);
    const Pos to = std::max(anchor_, caret_);
    QTextLayout::FormatRange selected;
    selected.format.setBackground(pal.brush(QPalette::Highlight));
    selected.format.setForeground(pal.brush(QPalette::HighlightedText));
    int y = kLogMargin - top_.row * spacing;
    for (std::size_t line = top_.line; line < store_.Size() && y < height; ++line) {
        LogLayout::Laid& laid = layout_.Of(line);
        const int rows = laid.rows;
        if (y + rows * spacing > event->rect().top()) {
            QList<QTextLayout::FormatRange> ranges;
            const int length = laid.layout.text().size();
            const bool inSelection = HasSelection() && line >= from.line && line <= to.line;
            if (inSelection) {
                const int begin = line == from.line ? std::min(from.column, length) : 0;
                const int end = line == to.line ? std::min(to.column, length) : length;
                if (end > begin) {
                    selected.start = begin;
                    selected.length = end - begin;
                    ranges.push_back(selected);
                }
            }
            laid.layout.draw(&painter, QPointF(xOrigin, y), ranges);
            if (inSelection && line < to.line) {
                // The selected line break: a blank's width after the text.
                const QTextLine last = laid.layout.lineAt(laid.layout.lineCount() - 1);
                const int x = xOrigin + static_cast<int>(last.naturalTextWidth());
                painter.fillRect(
                    QRect(x, y + static_cast<int>(last.y()), fontMetrics().horizontalAdvance(' '), spacing),
                    pal.brush(QPalette::Highlight));
            }
            if (hasFocus() && caret_.line == line)
                laid.layout.drawCursor(&painter, QPointF(xOrigin, y), std::min(caret_.column, length));
        }
        y += rows * spacing;
    }
}

// The scroll bars only follow the view (ScrollBarMoved and the horizontal
// bar's handler repaint when the user moves them); Qt's own repaint on every
// change of their value would repaint between frames.
void LogView::scrollContentsBy(int, int) {}

}  // namespace views
