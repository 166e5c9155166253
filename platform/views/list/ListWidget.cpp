/*
 * Shows the list by arithmetic on row numbers: every row has the same height, so Origin, the place
 * of row 0 in the viewport, decides where a row is drawn and which row a point hits. The vertical
 * bar counts rows and the horizontal one columns, and a paint visits just the cells that cross its
 * area. Keys and mouse become selections of row ranges through SelectRows, after the model was
 * flushed so that row numbers are up to date. Changes of scroll position or geometry refresh
 * unseenFrom_, from which the model learns whether a new row is urgent.
 */
#include "platform/views/list/ListWidget.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "platform/views/common/ContextMenu.h"
#include "platform/views/common/QtText.h"
#include "platform/views/list/ListAccessible.h"

namespace views {

namespace {

// Rounds towards minus infinity, as a row's number from a place above row 0 needs.
qint64 FloorDiv(qint64 a, qint64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// A place far outside the viewport, kept far outside but within an int.
int FarClamp(qint64 y) {
    // 2^29 is 536870912 pixels. Row 100000000 at 20 pixels each would begin at 2000000000 and is
    // held here instead, so adding a height or a window position still fits an int.
    constexpr qint64 kFar = qint64{1} << 29;
    return static_cast<int>(std::clamp(y, -kFar, kFar));
}

}  // namespace

ListWidget::ListWidget() : header_(new QHeaderView(Qt::Horizontal, this)) {
    InstallListAccessible();
    // The list has its model before the header shares it, so both count the same columns.
    setModel(new ListModel(this));
    header_->setModel(model());
    header_->setSectionsClickable(true);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->setHighlightSections(false);
    header_->setStretchLastSection(false);
    // The header's being shown or hidden is seen in eventFilter, which then gives its strip to the
    // viewport or takes it back.
    header_->installEventFilter(this);
    // Widths and order of the columns decide how many fit from the right, and so the range of the
    // horizontal bar; a repaint alone would leave that stale.
    auto relayout = [this] {
        updateGeometries();
        viewport()->update();
    };
    connect(header_, &QHeaderView::sectionResized, this, relayout);
    connect(header_, &QHeaderView::sectionMoved, this, relayout);
    connect(header_, &QHeaderView::sectionCountChanged, this, relayout);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false);  // Tab goes on to the next control
    // Twenty steps a second while a drag is held outside the viewport.
    autoScroll_.setInterval(50);
    connect(&autoScroll_, &QTimer::timeout, this, [this] { AutoScroll(); });
    // Asked of every row a run adds while nothing on screen is due: the
    // answer is kept at hand.
    Model().onScreen = [this](std::size_t row) { return static_cast<qint64>(row) < unseenFrom_; };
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
    // The first row not yet written. Ranges 2 to 5 and 4 to 8 would repeat rows 4 and 5; the
    // second one starts at 6 instead.
    int next = 0;
    for (auto [top, bottom] : ranges) {
        for (int row = std::max(top, next); row <= bottom; ++row) {
            for (std::size_t c = 0; c < columns; ++c) {
                // Cells are parted by tabs and each row ends in a newline, the last one too.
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
    // Text height plus 4 pixels, so 16 gives rows of 20. The geometry divides by this value, so it
    // must stay above zero, and whatever depends on it is worked out again right below.
    rowHeight_ = fontMetrics().height() + 4;
    updateGeometries();
    viewport()->update();
}

// ---------------------------------------------------------------- geometry

qint64 ListWidget::Origin() const {
    const QScrollBar* bar = verticalScrollBar();
    const qint64 rows = model()->rowCount(QModelIndex());
    // At its end the bar aligns the last row's bottom with the viewport's. With 100 rows of 20
    // pixels in a height of 410, a page is 20 rows and the bar ends at 80; the origin is then 410
    // - 2000 = -1590, not -1600, and half of row 79 shows at the top. A list that fits has a
    // maximum of 0 and stays at the top.
    if (bar->maximum() > 0 && bar->value() >= bar->maximum()) return viewport()->height() - rows * rowHeight_;
    return -static_cast<qint64>(bar->value()) * rowHeight_;
}

// Rows that fit whole. At least 1, so that paging still moves in a viewport lower than a row.
int ListWidget::PageRows() const { return std::max(1, viewport()->height() / rowHeight_); }

int ListWidget::rowAt(int y) const {
    // Division must round down here: a point 1 pixel above row 0 gives -1 / 20, which plain
    // division makes 0, the first row, and FloorDiv makes -1, no row.
    const qint64 row = FloorDiv(y - Origin(), rowHeight_);
    return row >= 0 && row < model()->rowCount(QModelIndex()) ? static_cast<int>(row) : -1;
}

int ListWidget::FirstRow() const {
    return static_cast<int>(std::max<qint64>(0, FloorDiv(-Origin(), rowHeight_)));
}

QRect ListWidget::RowsRect(qint64 top, qint64 bottom) const {
    const int height = viewport()->height();
    // Both edges are held to one pixel outside the viewport, so a range of millions of rows still
    // gives a rectangle of ordinary size. A range wholly out of sight gets two equal edges and so
    // no height.
    const auto y1 = static_cast<int>(std::clamp<qint64>(RowTop(top), -1, height + 1));
    const auto y2 = static_cast<int>(std::clamp<qint64>(RowTop(bottom + 1), -1, height + 1));
    return QRect(0, y1, viewport()->width(), y2 - y1);
}

QRect ListWidget::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model()) return {};
    // The place follows from the row number also when the row is off screen, which is why the top
    // is clamped before it becomes an int.
    return QRect(header_->sectionViewportPosition(index.column()), FarClamp(RowTop(index.row())),
                 header_->sectionSize(index.column()), rowHeight_);
}

QModelIndex ListWidget::indexAt(const QPoint& point) const {
    const int row = rowAt(point.y());
    const int column = header_->logicalIndexAt(point.x());
    // Either miss gives an invalid index: a point below the last row, or one right of the last
    // column.
    if (row < 0 || column < 0) return {};
    return model()->index(row, column);
}

int ListWidget::horizontalOffset() const { return header_->offset(); }

// In pixels, unlike the bar's value, which is in rows.
int ListWidget::verticalOffset() const { return static_cast<int>(std::clamp<qint64>(-Origin(), 0, INT_MAX)); }

QRegion ListWidget::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange& r : selection) {
        // The work grows with the number of ranges, not with the rows in them, so selecting a
        // whole long list stays cheap.
        const QRect rows = RowsRect(r.top(), r.bottom()) & shown;
        if (!rows.isEmpty()) region += rows;
    }
    return region;
}

void ListWidget::initViewItemOption(QStyleOptionViewItem* option) const {
    QAbstractItemView::initViewItemOption(option);
    option->showDecorationSelected = true;  // a selected cell is highlighted whole
}

void ListWidget::updateGeometries() {
    // A hidden header takes no height and leaves its strip to the viewport.
    int height = 0;
    if (!header_->isHidden()) {
        height = std::max(header_->minimumHeight(), header_->sizeHint().height());
        height = std::clamp(height, header_->minimumHeight(), header_->maximumHeight());
    }
    // The margins come first because they move the viewport, whose new geometry then places the
    // header and sizes the page in UpdateRows.
    setViewportMargins(0, height, 0, 0);
    const QRect place = viewport()->geometry();
    header_->setGeometry(place.left(), place.top() - height, place.width(), height);

    UpdateRows();

    // The horizontal bar counts columns, as many from the right as fit.
    const int columns = header_->count();
    int fit = 0;
    // Counts columns from the right for as long as they fit whole. In a width of 300, columns of
    // 200, 120 and 100 leave 200, then 80, and the first does not fit: fit is 2 and the bar runs
    // from 0 to 1.
    for (int left = viewport()->width(), v = columns - 1; v >= 0; --v) {
        const int logical = header_->logicalIndex(v);
        if (header_->isSectionHidden(logical)) continue;
        const int width = header_->sectionSize(logical);
        if (width > left) break;
        left -= width;
        ++fit;
    }
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setSingleStep(1);
    horizontal->setPageStep(std::max(1, fit));
    horizontal->setRange(0, std::max(0, columns - fit));
    // The bar's value is the visual number of the leftmost column; the header turns it into an
    // offset in pixels, which cells and painting then follow.
    header_->setOffsetToSectionPosition(horizontal->value());
    QAbstractItemView::updateGeometries();
}

void ListWidget::UpdateRows() {
    // The vertical bar counts rows; its end shows the last row whole.
    const int rows = model()->rowCount(QModelIndex());
    const int page = PageRows();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setSingleStep(1);
    vertical->setPageStep(page);
    // 100 rows and a page of 20 give 0 to 80.
    vertical->setRange(0, std::max(0, rows - page));
    // A new range can change Origin while the bar's value stays put, since being at the end aligns
    // differently, so scrollContentsBy alone would not keep this up to date.
    NoteUnseen();
}

void ListWidget::NoteUnseen() {
    // Rounds up to the first row that begins at or below the bottom edge. Three rows of 20 in a
    // height of 410 give (410 + 19) / 20 = 21: row 20 would start at 400 and still show. New rows
    // from 21 on are not urgent to the model.
    unseenFrom_ = FloorDiv(viewport()->height() - Origin() + rowHeight_ - 1, rowHeight_);
}

void ListWidget::scrollContentsBy(int dx, int) {
    // The amounts passed in are steps of rows and columns, not pixels, so the header is set from
    // the bar itself and the viewport is repainted instead of shifted.
    if (dx) header_->setOffsetToSectionPosition(horizontalScrollBar()->value());
    NoteUnseen();
    viewport()->update();
}

void ListWidget::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model()) return;
    const int row = index.row();
    const int page = PageRows();
    QScrollBar* vertical = verticalScrollBar();
    // The rows shown whole: from the first one below the top edge.
    const int first = static_cast<int>(FloorDiv(-Origin() + rowHeight_ - 1, rowHeight_));
    // Starting from the present value leaves the bar alone when EnsureVisible finds the row
    // already shown whole.
    int target = vertical->value();
    switch (hint) {
        case EnsureVisible:
            if (row < first)
                target = row;
            else if (row > first + page - 1)
                target = row - page + 1;
            break;
        case PositionAtTop: target = row; break;
        case PositionAtBottom: target = row - page + 1; break;
        case PositionAtCenter: target = row - page / 2; break;
    }
    // With an origin of -1590 the first whole row is 80 and a page of 20 reaches 99. Row 50 asks
    // for 50, and row 85 moves nothing. Rows near either end may ask for a value outside the
    // range, such as a negative one for PositionAtCenter, hence the clamp.
    vertical->setValue(std::clamp(target, vertical->minimum(), vertical->maximum()));

    QScrollBar* horizontal = horizontalScrollBar();
    const int visual = header_->visualIndex(index.column());
    if (visual < 0) return;
    int from = horizontal->value();
    if (visual < from) {
        from = visual;
    } else {
        const int right = header_->sectionPosition(index.column()) + header_->sectionSize(index.column());
        // Moves columns out at the left until the cell's right edge fits. With columns of 100 in a
        // width of 250, column 4 ends at 500; from column 2 that is 300 wide, from column 3 it is
        // 200, so 3 wins. A cell wider than the viewport stops at its own left edge.
        while (from < visual &&
               right - header_->sectionPosition(header_->logicalIndex(from)) > viewport()->width())
            ++from;
    }
    horizontal->setValue(from);
}

// ---------------------------------------------------------------- painting

void ListWidget::paintEvent(QPaintEvent* event) {
    const qint64 rows = model()->rowCount(QModelIndex());
    const int columns = header_->count();
    // Noted before the early returns, so that rowsInserted can compare against it also after an
    // empty list was painted.
    paintedOrigin_ = Origin();
    if (rows == 0 || columns == 0) return;
    const QRect area = event->rect();
    // Only rows crossing the area are visited, however long the list. With an origin of -1590, an
    // area starting at 25 begins with row 1615 / 20 = 80.
    const qint64 first = std::max<qint64>(0, FloorDiv(area.top() - paintedOrigin_, rowHeight_));
    const qint64 last = std::min<qint64>(rows - 1, FloorDiv(area.bottom() - paintedOrigin_, rowHeight_));
    if (first > last) return;
    int firstColumn = header_->visualIndexAt(area.left());
    int lastColumn = header_->visualIndexAt(area.right());
    if (firstColumn < 0) {
        // No column lies under the left edge. If the columns end before it there is nothing to
        // draw; otherwise drawing starts with the first.
        if (header_->length() - header_->offset() <= area.left()) return;  // right of every column
        firstColumn = 0;
    }
    // The area reaches past the last column, so the last one ends the row.
    if (lastColumn < 0) lastColumn = columns - 1;

    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QItemSelectionModel* selection = selectionModel();
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    for (qint64 row = first; row <= last; ++row) {
        // Fits an int although the sum is 64 bits wide, because the row crosses the area being
        // painted.
        const auto top = static_cast<int>(paintedOrigin_ + row * rowHeight_);
        for (int v = firstColumn; v <= lastColumn; ++v) {
            const int column = header_->logicalIndex(v);
            if (header_->isSectionHidden(column)) continue;
            const QModelIndex index = model()->index(static_cast<int>(row), column);
            // A fresh copy for each cell, so that the selected and focus flags of one do not carry
            // over to the next.
            QStyleOptionViewItem cell = option;
            cell.rect = QRect(header_->sectionViewportPosition(column), top, header_->sectionSize(column),
                              rowHeight_);
            if (selection && selection->isSelected(index)) cell.state |= QStyle::State_Selected;
            // An enabled list keeps the colours of an active window also while another window is
            // active.
            if (option.state & QStyle::State_Enabled) cell.palette.setCurrentColorGroup(QPalette::Normal);
            if (focus && index == current) cell.state |= QStyle::State_HasFocus;
            // The style draws the row's background first, and the delegate paints the cell over
            // it.
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &cell, &painter, this);
            itemDelegateForIndex(index)->paint(&painter, cell, index);
        }
    }
}

// ---------------------------------------------------------------- model changes

void ListWidget::reset() {
    // These hold row numbers from before the reset. With no pressed row, a drag still held does
    // nothing more.
    pressRow_ = -1;
    pressOnSelected_ = dragged_ = false;
    autoScroll_.stop();
    if (onRowsGone) onRowsGone();
    QAbstractItemView::reset();
}

void ListWidget::keyboardSearch(const QString& search) {
    const int rows = model()->rowCount();
    if (rows == 0 || model()->columnCount() == 0) return;
    // Text typed within Qt's keyboard interval continues the earlier one; after a longer pause it
    // starts anew.
    const bool going =
        !search.isEmpty() && typedAt_.isValid() && typedAt_.elapsed() < QApplication::keyboardInputInterval();
    typedAt_.start();
    const QModelIndex current = currentIndex();
    // A new text starts after the current row, as does one letter typed
    // again and again; a text typed on looks from the current row on.
    bool next = current.isValid();
    if (going) {
        typed_ += search;
        // True when all letters typed are the same one. After "a" and "a" the text is "aa" and the
        // search is for "a" from the next row; after "a" and "b" it is for "ab" from the current
        // row, which may still match. The text is not empty here, since going needs a non-empty
        // search.
        next = typed_.count(typed_.back()) == typed_.size();
    } else {
        typed_ = search;
    }
    const QString& wanted = next && typed_.size() > 1 ? QString(typed_.back()) : typed_;
    if (wanted.isEmpty()) return;
    const int column = current.isValid() ? current.column() : 0;
    int row = current.isValid() ? current.row() : 0;
    // Wraps to the first row after the last, as the loop below does.
    if (next) row = (row + 1) % rows;
    const stores::RowStore& store = Model().Store();
    std::string cell;
    // Looks at no more than kSearchRows rows, so a key press in a very long list without a match
    // ends in bounded time.
    for (int looked = 0; looked < std::min(rows, kSearchRows); ++looked, row = (row + 1) % rows) {
        store.ReadCell(static_cast<std::size_t>(row), static_cast<std::size_t>(column), cell);
        if (QString::fromUtf8(cell.data(), static_cast<qsizetype>(cell.size()))
                .startsWith(wanted, Qt::CaseInsensitive)) {
            setCurrentIndex(model()->index(row, column));
            return;
        }
    }
}

// Rows added below the last one on screen change nothing on screen but
// the scroll bar, and rows added as the view paints are painted already.
void ListWidget::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent.isValid()) return;
    UpdateRows();  // nothing else of the layout changes
    // While painting, the paint under way draws the new rows, and a request for another would
    // repeat it.
    if (inPaint_ || !isVisible()) return;
    // With 100 rows of 20 in a height of 410 and the bar at its end, one more row moves the
    // maximum from 80 to 81 but not the value: the origin goes from -1590 to -1600. All rows
    // shift, so repainting the new ones would not do.
    if (Origin() != paintedOrigin_) {
        // The view was at its end, which has moved on.
        paintedOrigin_ = Origin();
        viewport()->update();
        return;
    }
    const QRect added = RowsRect(start, end) & viewport()->rect();
    if (!added.isEmpty()) viewport()->update(added);
}

void ListWidget::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles) {
    Q_UNUSED(roles);
    if (!topLeft.isValid() || !bottomRight.isValid()) return;
    // Repaints the changed rows across the full width, whichever columns changed, and none when
    // they are off screen.
    if (!inPaint_ && isVisible()) {
        const QRect changed = RowsRect(topLeft.row(), bottomRight.row()) & viewport()->rect();
        if (!changed.isEmpty()) viewport()->update(changed);
    }
    // Skipped while no assistive technology listens, which spares a busy list the events.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent told(this, QAccessibleTableModelChangeEvent::DataChanged);
        told.setFirstRow(topLeft.row());
        told.setFirstColumn(topLeft.column());
        told.setLastRow(bottomRight.row());
        told.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&told);
    }
}

void ListWidget::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    if (QAccessible::isActive() && current.isValid()) {
        QAccessibleEvent told(this, QAccessible::Focus);
        // Counted with the header cells before it, as the table interface numbers its children.
        told.setChild(ListAccessibleChild(*this, current.row(), current.column()));
        QAccessible::updateAccessibility(&told);
    }
    QAbstractItemView::currentChanged(current, previous);
}

void ListWidget::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (QAccessible::isActive()) {
        // The first cell of each change, as for any table: a range's cells
        // are never listed one by one.
        if (!selected.isEmpty()) {
            QAccessibleEvent told(this, QAccessible::SelectionAdd);
            const QModelIndex first = selected.first().topLeft();
            told.setChild(ListAccessibleChild(*this, first.row(), first.column()));
            QAccessible::updateAccessibility(&told);
        }
        if (!deselected.isEmpty()) {
            QAccessibleEvent told(this, QAccessible::SelectionRemove);
            const QModelIndex first = deselected.first().topLeft();
            told.setChild(ListAccessibleChild(*this, first.row(), first.column()));
            QAccessible::updateAccessibility(&told);
        }
    }
    QAbstractItemView::selectionChanged(selected, deselected);
}

// ---------------------------------------------------------------- input

bool ListWidget::event(QEvent* event) {
    // What the user does acts on every row there is, also those the
    // view would only have learnt of at the next frame.
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu: Model().Flush(); break;
        default: break;
    }
    return QAbstractItemView::event(event);
}

bool ListWidget::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::Paint:
            // Painted whole before the frame was due (a picture taken of the
            // window, an expose): all rows as they are now.
            if (Model().Pending() &&
                static_cast<QPaintEvent*>(event)->region().contains(viewport()->rect())) {
                // Tells rowsInserted and dataChanged to ask for no repaint. The flush happens only
                // when the whole viewport is being painted; in a partial paint the rest would stay
                // outdated with no request to draw it.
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
    return QAbstractItemView::viewportEvent(event);
}

bool ListWidget::eventFilter(QObject* watched, QEvent* event) {
    // The header's strip is part of the viewport margins, which are worked out in updateGeometries
    // alone.
    if (watched == header_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        updateGeometries();
    return QAbstractItemView::eventFilter(watched, event);
}

void ListWidget::SelectRows(int from, int to, QItemSelectionModel::SelectionFlags command) {
    const int columns = model()->columnCount(QModelIndex());
    if (columns == 0 || from < 0 || to < 0) return;
    // Dragging or moving upwards gives the rows in reverse. They become one range from first to
    // last column, whatever their number, and a negative row or a list without columns selects
    // nothing.
    if (from > to) std::swap(from, to);
    const QItemSelection rows(model()->index(from, 0), model()->index(to, columns - 1));
    selectionModel()->select(rows, command | QItemSelectionModel::Rows);
}

QModelIndex ListWidget::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = model()->rowCount(QModelIndex());
    const int columns = header_->count();
    if (rows == 0 || columns == 0) return {};
    const QModelIndex current = currentIndex();
    // With no current cell, whichever key was pressed goes to the first row and the first column
    // shown.
    if (!current.isValid()) return model()->index(0, header_->logicalIndex(0));
    int row = current.row();
    // Moves count in the order the columns are shown and are turned back to the model's order at
    // the end, so Left and Right stay right after columns were moved.
    int visual = header_->visualIndex(current.column());
    const bool control = modifiers & Qt::ControlModifier;
    switch (action) {
        case MoveUp: row = std::max(0, row - 1); break;
        case MoveDown: row = std::min(rows - 1, row + 1); break;
        case MoveLeft:
        case MovePrevious: visual = std::max(0, visual - 1); break;
        case MoveRight:
        case MoveNext: visual = std::min(columns - 1, visual + 1); break;
        // Home and End go to the row's first and last cell; with Ctrl to
        // the list's.
        case MoveHome:
            visual = 0;
            if (control) row = 0;
            break;
        case MoveEnd:
            visual = columns - 1;
            if (control) row = rows - 1;
            break;
        // A page is the number of whole rows; near an end the move stops at the first or last row.
        case MovePageUp: row = std::max(0, row - PageRows()); break;
        case MovePageDown: row = std::min(rows - 1, row + PageRows()); break;
    }
    return model()->index(row, header_->logicalIndex(visual));
}

void ListWidget::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const QRect r = rect.normalized();
    const int rows = model()->rowCount(QModelIndex());
    if (rows == 0) return;
    int top = rowAt(r.top());
    int bottom = rowAt(r.bottom());
    // No row at that edge: above row 0 counts as the first, below the end as the last, so a
    // rectangle reaching past the rows still selects up to them.
    if (top < 0) top = r.top() < RowTop(0) ? 0 : rows - 1;
    if (bottom < 0) bottom = r.bottom() < RowTop(0) ? 0 : rows - 1;
    SelectRows(top, bottom, command);
}

void ListWidget::keyPressEvent(QKeyEvent* event) {
    // The base's Copy takes the current cell only; we copy the rows.
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        event->accept();
        return;
    }
    CursorAction action;
    switch (event->key()) {
        case Qt::Key_Up: action = MoveUp; break;
        case Qt::Key_Down: action = MoveDown; break;
        case Qt::Key_Left: action = MoveLeft; break;
        case Qt::Key_Right: action = MoveRight; break;
        case Qt::Key_Home: action = MoveHome; break;
        case Qt::Key_End: action = MoveEnd; break;
        case Qt::Key_PageUp: action = MovePageUp; break;
        case Qt::Key_PageDown: action = MovePageDown; break;
        // Letters reach keyboardSearch through the base class.
        default: QAbstractItemView::keyPressEvent(event); return;
    }
    // The moves choose rows by number, however far apart: Ctrl moves the
    // current row alone, Shift selects from the anchor to it, and a move
    // alone selects its row.
    event->accept();
    const QModelIndex old = currentIndex();
    const QModelIndex next = moveCursor(action, event->modifiers());
    // At the edge of the list the move ends where it began, and the selection stays as it is.
    if (!next.isValid() || next == old) return;
    QItemSelectionModel* selection = selectionModel();
    if (event->modifiers() & Qt::ControlModifier) {
        // NoUpdate moves the current cell without touching the selection, here and below, where
        // SelectRows does the selecting.
        selection->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
        anchor_ = next;
    } else if (event->modifiers() & Qt::ShiftModifier) {
        // Without an anchor the range starts where the cursor was, or at the target if there was
        // no current cell.
        if (!anchor_.isValid()) anchor_ = old.isValid() ? old : next;
        selection->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
        // SelectCurrent replaces the range made by the step before. From anchor 5, going to row 8
        // and back to 6 leaves 5 to 6, not 5 to 8.
        SelectRows(anchor_.row(), next.row(), QItemSelectionModel::SelectCurrent);
    } else {
        SelectRows(next.row(), next.row(), QItemSelectionModel::ClearAndSelect);
        selection->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
        anchor_ = next;
    }
}

void ListWidget::mousePressEvent(QMouseEvent* event) {
    // Cleared first, so a right press or a press outside the cells leaves no row from which a move
    // could drag.
    pressRow_ = -1;
    pressOnSelected_ = dragged_ = false;
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    QItemSelectionModel* selection = selectionModel();
    if (!index.isValid()) {
        // Below the last row: nothing is selected any more, unless Ctrl adds.
        if (!control) selection->clearSelection();
        return;
    }
    const int row = index.row();
    const bool wasSelected = selection->isSelected(index);
    // The pressed cell becomes the current one where it is, not scrolled into view.
    const bool scroll = hasAutoScroll();
    // The base scrolls to a new current cell while auto scroll is on, which would pull the row
    // away from under the pointer. The former setting is restored right after.
    setAutoScroll(false);
    selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    setAutoScroll(scroll);
    if (event->button() == Qt::RightButton) {
        // The menu acts on the selection the press is in, or on its row.
        if (!wasSelected) {
            SelectRows(row, row, QItemSelectionModel::ClearAndSelect);
            anchor_ = index;
        }
        return;
    }
    if (shift) {
        if (!anchor_.isValid()) anchor_ = index;
        // A drag after a Shift press goes on from the anchor, not from the row pressed.
        pressRow_ = anchor_.row();
        dragCommand_ = QItemSelectionModel::SelectCurrent;
        SelectRows(pressRow_, row, dragCommand_);
        return;
    }
    pressRow_ = row;
    anchor_ = index;
    if (control) {
        // Ctrl toggles the row, and a drag from it gives the rows it
        // crosses what the row got.
        const auto flag = wasSelected ? QItemSelectionModel::Deselect : QItemSelectionModel::Select;
        SelectRows(row, row, flag);
        // Current makes each drag step replace the last, so rows the pointer leaves again get back
        // what they had. A Ctrl press on an unselected row 4, dragged to 7 and back to 5, adds 4
        // and 5.
        dragCommand_ = flag | QItemSelectionModel::Current;
        return;
    }
    // A plain drag clears whatever was selected at each step and takes just the range from the
    // press to the pointer.
    dragCommand_ = QItemSelectionModel::Clear | QItemSelectionModel::SelectCurrent;
    // A press on a selected row keeps the selection until the release,
    // where a click (no drag) selects that row alone.
    pressOnSelected_ = wasSelected;
    if (!wasSelected) SelectRows(row, row, QItemSelectionModel::ClearAndSelect);
}

int ListWidget::DragRow(int y) const {
    const int rows = model()->rowCount(QModelIndex());
    if (rows == 0) return -1;
    const int height = viewport()->height();
    // A pointer outside the viewport counts as being on its nearest edge, so the drag reaches the
    // outermost visible row and goes further only as AutoScroll brings new rows in.
    const int at = rowAt(std::clamp(y, 0, std::max(0, height - 1)));
    if (at >= 0) return at;
    // Reached when a short list does not fill the viewport: below its last row the drag takes the
    // last row.
    return y < RowTop(0) ? 0 : rows - 1;
}

void ListWidget::DragTo(int y) {
    const int row = DragRow(y);
    // The pressed row is checked against the present count, because the list may have changed
    // since the press.
    if (row < 0 || pressRow_ < 0 || pressRow_ >= model()->rowCount(QModelIndex())) return;
    SelectRows(pressRow_, row, dragCommand_);
    const bool scroll = hasAutoScroll();
    setAutoScroll(false);
    // The current cell keeps its column while the drag changes its row; with none yet it is column
    // 0.
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    selectionModel()->setCurrentIndex(model()->index(row, column), QItemSelectionModel::NoUpdate);
    setAutoScroll(scroll);
}

void ListWidget::mouseMoveEvent(QMouseEvent* event) {
    if (pressRow_ < 0 || !(event->buttons() & Qt::LeftButton)) return;
    const int y = event->position().toPoint().y();
    // From here on the release no longer counts as a click, even if the pointer returns to the
    // pressed row.
    dragged_ = true;
    DragTo(y);
    if (y < 0 || y >= viewport()->height())
        autoScroll_.start();
    else
        autoScroll_.stop();
}

void ListWidget::AutoScroll() {
    // A pointer held still sends no mouse moves, so the timer reads the buttons and the pointer's
    // place itself, and stops once the button is up.
    if (pressRow_ < 0 || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        autoScroll_.stop();
        return;
    }
    // Further from the edge, faster.
    const int y = viewport()->mapFromGlobal(QCursor::pos()).y();
    const int height = viewport()->height();
    // Pixels past the edge: in a height of 400, y = 400 and y = -1 both give 1, and y = 399 gives
    // 0, which is back inside.
    const int beyond = y < 0 ? -y : y - height + 1;
    if (beyond <= 0) {
        autoScroll_.stop();
        return;
    }
    // 45 pixels beyond with rows of 20 scroll 2 rows at a time; less than a row beyond still
    // scrolls 1.
    const int step = std::max(1, beyond / rowHeight_);
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (y < 0 ? -step : step));
    // After the scroll, so that the edge row is the one just brought in.
    DragTo(y);
}

void ListWidget::mouseReleaseEvent(QMouseEvent* event) {
    autoScroll_.stop();
    // Completes the press that left a selected row alone: a click without a drag reduces the
    // selection to that row.
    if (event->button() == Qt::LeftButton && pressOnSelected_ && !dragged_ && pressRow_ >= 0)
        SelectRows(pressRow_, pressRow_, QItemSelectionModel::ClearAndSelect);
    pressRow_ = -1;
    pressOnSelected_ = dragged_ = false;
}

void ListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second press on the current cell changes nothing; elsewhere it is a press.
    if (indexAt(event->position().toPoint()) != currentIndex() || !currentIndex().isValid())
        mousePressEvent(event);
}

void ListWidget::contextMenuEvent(QContextMenuEvent* event) {
    ContextMenuEntries entries;
    entries.hasSelection = selectionModel() && selectionModel()->hasSelection();
    // Counts the rows in the store, while the selection is the view's.
    entries.hasContent = Model().Rows() > 0;
    entries.copy = [this] { CopySelection(); };
    entries.selectAll = [this] { selectAll(); };
    entries.saveText = QStringLiteral("Save as CSV\u2026");
    entries.save = onSave;
    entries.extra = menuEntries;
    ShowContextMenu(this, event->globalPos(), entries);
}

void ListWidget::changeEvent(QEvent* event) {
    // Row height follows from the font, so rows, bars and the unseen mark are worked out again for
    // the new one.
    if (event->type() == QEvent::FontChange) FitRows();
    QAbstractItemView::changeEvent(event);
}

}  // namespace views
