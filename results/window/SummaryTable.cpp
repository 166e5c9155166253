/*
 * Works out from the header's scroll offset which rows are on screen, tells the base table when
 * inserted rows lie below them, and paints the totals as one line cut to the width.
 */
#include "results/window/SummaryTable.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPainter>

#include <algorithm>

namespace results {

// Counts on rows of the default height. With rows of 20 pixels, an offset of 50 and a viewport of
// 100, rows 2 to 7 are on screen. Without rows the last is -1.
std::pair<int, int> SummaryTable::OnScreen() const {
    const int rows = model() ? model()->rowCount() : 0;
    const int step = std::max(1, verticalHeader()->defaultSectionSize());
    const int first = std::max(0, verticalHeader()->offset() / step);
    const int last = std::min(rows - 1, (verticalHeader()->offset() + viewport()->height()) / step);
    return {first, last};
}

void SummaryTable::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTableView::rowsInserted(parent, start, end);
    RowsAdded(!parent.isValid() && start > 0 && RowTop(start) >= viewport()->height());
}

StatusLine::StatusLine() {
    setAccessibleName(QStringLiteral("Totals"));
    // The ignored width keeps a long text from widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void StatusLine::SetText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleDescription(text);
    update();
}

QSize StatusLine::sizeHint() const { return {200, fontMetrics().height() + 6}; }

QSize StatusLine::minimumSizeHint() const { return sizeHint(); }

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect().adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(text_, Qt::ElideRight, width() - 4));
}

}  // namespace results
