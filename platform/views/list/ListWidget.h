// The report list's widget: the rows of its ListModel under a header of
// column captions, rows as high as the text and all alike, whole rows
// selected, copied as tab-separated text. Before it handles the user's input
// it brings the view up to date with the store, and rows added out of sight
// only move the scroll bar.
//
// It keeps nothing a row: a row's place follows from its number, the
// vertical scroll bar counts rows (its value is the first row shown, so a
// list of any length the model can count scrolls), the selection is the
// selection model's ranges, and each frame paints only the rows on screen.
// It does not edit, drag or drop, and it shows no grid and no row header.
#pragma once

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/views/common/ContextMenu.h"
#include "platform/views/list/ListModel.h"

class QHeaderView;

namespace views {

class ListWidget : public QAbstractItemView {
public:
    ListWidget();

    ListModel& Model() const { return *static_cast<ListModel*>(model()); }
    // The column header: its sections are the model's columns.
    QHeaderView* horizontalHeader() const { return header_; }

    // Tab-separated text of the selected rows, one line a row in their
    // order, every line ending in "\n"; a row counts when any of its cells
    // is selected.
    std::string SelectedText() const;
    void CopySelection();

    // Rows as high as the text and nothing more, all alike.
    void FitRows();
    int RowHeight() const { return rowHeight_; }
    // Where `row` begins, from the top of the viewport (negative above it).
    qint64 RowTop(qint64 row) const { return Origin() + row * rowHeight_; }
    // The row at `y` of the viewport, -1 where there is none.
    int rowAt(int y) const;
    // The first row on screen, whole or in part.
    int FirstRow() const;

    // The context menu's "Save as CSV…"; errors it raises are its own to show.
    std::function<void()> onSave;
    // Entries the list's owner adds below the menu's own; each runs as
    // onSave does.
    std::vector<ExtraMenuEntry> menuEntries;

    // Called as the rows go (Clear): what described rows for assistive
    // technology lets them go too, listening or not. Set by it, one at a time.
    std::function<void()> onRowsGone;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;
    // Typing goes to the next row whose cell in the current column starts
    // with what was typed (letters typed quickly one after another make
    // one text; one letter typed again goes on to the next such row),
    // looking at most kSearchRows rows on from the current one, wrapping
    // at the end: a long run's list is not walked whole at every key.
    void keyboardSearch(const QString& search) override;
    static constexpr int kSearchRows = 1 << 17;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    // Where row 0 begins, from the top of the viewport. Rows go down from
    // the scroll bar's value; at its end the last row sits on the bottom edge.
    qint64 Origin() const;
    // Rows that fit whole in the viewport, at least one.
    int PageRows() const;
    // The vertical scroll bar set for the rows there are, and the first
    // row below the viewport noted.
    void UpdateRows();
    // Notes the first row below the viewport's bottom edge, as the rows
    // and the scroll bar are now.
    void NoteUnseen();
    // The viewport's part between two rows, both included, clipped to it.
    QRect RowsRect(qint64 top, qint64 bottom) const;
    // Selects rows `from` to `to` (either order) with `command`.
    void SelectRows(int from, int to, QItemSelectionModel::SelectionFlags command);
    // The row a drag at `y` reaches: the edge's row when `y` lies outside
    // the viewport, the last row below it.
    int DragRow(int y) const;
    // Selects from the press's row to DragRow(y), which becomes the current row.
    void DragTo(int y);
    // While a drag is held outside the viewport: scrolls towards the
    // pointer, faster further off, and selects on.
    void AutoScroll();

    QHeaderView* header_;
    int rowHeight_ = 1;             // until FitRows, which the constructor calls
    bool inPaint_ = false;          // the view is painting
    qint64 paintedOrigin_ = 0;      // Origin() when the rows were last laid out
    qint64 unseenFrom_ = 0;         // rows from here on are below the viewport
    QPersistentModelIndex anchor_;  // where Shift extends the selection from
    // A left button held since a press on a row: the row its drag selects
    // from and the command it selects with, whether the press was on a
    // selected row, and whether the pointer has moved since.
    int pressRow_ = -1;
    bool pressOnSelected_ = false;
    bool dragged_ = false;
    QItemSelectionModel::SelectionFlags dragCommand_;
    QTimer autoScroll_;
    // What keyboardSearch has been typed so far, and when its last key came.
    QString typed_;
    QElapsedTimer typedAt_;
};

}  // namespace views
