#include "platform/views/list/ListWidget.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/views/common/ContextMenu.h"
#include "platform/views/common/QtText.h"

namespace views {

ListWidget::ListWidget() {
    setModel(new ListModel(this));
    ConnectModel();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);  // Tab goes on to the next control
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    FitRows();
}

std::string ListWidget::SelectedText() const {
    const QItemSelectionModel* selection = selectionModel();
    if (!selection) return {};
    // Rows from the selection's ranges, merged, in order.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& r : selection->selection()) ranges.emplace_back(r.top(), r.bottom());
    std::sort(ranges.begin(), ranges.end());
    const stores::RowStore& store = Model().Store();
    const std::size_t columns = Model().Columns();
    std::string text;
    int next = 0;
    for (auto [top, bottom] : ranges) {
        for (int row = std::max(top, next); row <= bottom; ++row) {
            for (std::size_t c = 0; c < columns; ++c) {
                if (c) text += '\t';
                text.append(store.Cell(static_cast<std::size_t>(row), c));
            }
            text += '\n';
        }
        next = std::max(next, bottom + 1);
    }
    return text;
}

void ListWidget::CopySelection() { QGuiApplication::clipboard()->setText(ToQString(SelectedText())); }

void ListWidget::FitRows() {
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Scrolled by pixels, a row a step: by rows, every change of the
    // list would have the header add up the heights of all rows above
    // the first one shown, a cost that grows with the list.
    verticalScrollBar()->setSingleStep(verticalHeader()->defaultSectionSize());
}

bool ListWidget::event(QEvent* event) {
    // What the user does acts on every row there is, also those the
    // view would only have learnt of at the next frame.
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu: Model().Flush(); break;
        default: break;
    }
    return QTableView::event(event);
}

bool ListWidget::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::Paint:
            // Painted whole before the frame was due (a picture taken of the
            // window, an expose): all rows as they are now, and the layout
            // that follows paints nothing again.
            if (Model().Pending() &&
                static_cast<QPaintEvent*>(event)->region().contains(viewport()->rect())) {
                inPaint_ = true;
                Model().Flush();
                inPaint_ = false;
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::Wheel: Model().Flush(); break;
        default: break;
    }
    return QTableView::viewportEvent(event);
}

void ListWidget::keyPressEvent(QKeyEvent* event) {
    // Qt's own Copy takes the current cell only; we copy the rows.
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ListWidget::contextMenuEvent(QContextMenuEvent* event) {
    ContextMenuEntries entries;
    entries.hasSelection = selectionModel() && selectionModel()->hasSelection();
    entries.hasContent = Model().Rows() > 0;
    entries.copy = [this] { CopySelection(); };
    entries.selectAll = [this] { selectAll(); };
    entries.saveText = QStringLiteral("Save as CSV\u2026");
    entries.save = onSave;
    entries.extra = menuEntries;
    ShowContextMenu(this, event->globalPos(), entries);
}

void ListWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) FitRows();
    QTableView::changeEvent(event);
}

// Rows added below the last one on screen change nothing on screen but
// the scroll bar, and rows added as the view paints are painted already:
// when all rows added since the last layout are such, the layout that
// follows leaves the rows as they are painted instead of painting them
// all again.
void ListWidget::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTableView::rowsInserted(parent, start, end);
    const bool outOfSight = start > 0 && RowTop(start) >= viewport()->height();
    RowsAdded(!parent.isValid() && (inPaint_ || outOfSight));
}

void ListWidget::ConnectModel() {
    Model().onScreen = [this](std::size_t row) {
        return RowTop(static_cast<qint64>(row)) < viewport()->height();
    };
    QuietRowsTable::WatchModel();
}

}  // namespace views
