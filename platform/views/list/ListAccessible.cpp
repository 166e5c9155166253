/*
 * Answers Qt's accessibility queries for a ListWidget. The factory makes one table interface for a
 * list; that table makes cell interfaces when asked, registers them with Qt and remembers their
 * ids by row and column. A cell holds just its place and a guarded pointer to the list, and reads
 * text, rectangle and state from the list at each question. Header cells are row -1 throughout,
 * which lets one formula number headers and cells alike. Kept cells are dropped when rows go away,
 * through the list's onRowsGone hook or modelChange, and when the table itself is destroyed.
 */
#include "platform/views/list/ListAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/views/common/CallbackGuard.h"
#include "platform/views/list/ListWidget.h"

namespace views {

namespace {

// Cells kept for the bridge at most; older ones are given back.
constexpr std::size_t kKeptCells = 512;
// Selected rows and cells listed at most in one answer; the counts are whole.
constexpr int kListedSelected = 4096;

// Counts come from the model, so rows already in the store but not yet told to the view are not
// described. What is said here agrees with what the view can show.
int Rows(const ListWidget& list) { return list.model()->rowCount(QModelIndex()); }
int Columns(const ListWidget& list) { return list.model()->columnCount(QModelIndex()); }

// The selected rows as sorted ranges that do not overlap.
std::vector<std::pair<int, int>> SelectedRanges(const ListWidget& list) {
    std::vector<std::pair<int, int>> ranges;
    if (!list.selectionModel()) return ranges;
    for (const QItemSelectionRange& r : list.selectionModel()->selection())
        ranges.emplace_back(r.top(), r.bottom());
    // Sorted by top row, each range needs comparing with the last merged one only.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> merged;
    for (auto r : ranges) {
        // The + 1 joins ranges that merely touch: 0 to 3 and 4 to 6 become 0 to 6. The max below
        // keeps the longer end when one range lies inside another, as 2 to 9 and 3 to 5 give 2 to
        // 9. AllRowsSelected relies on touching ranges becoming one.
        if (!merged.empty() && r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    return merged;
}

class ListTableAccessible;

// A cell, or a column's header cell (row -1).
class ListCellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    ListCellAccessible(ListWidget* list, int row, int column) : list_(list), row_(row), column_(column) {}

    // The row has no lower bound here because -1 is a header cell and valid. The list is tested
    // first, since Rows and Columns dereference it. A cell whose row has gone from the model turns
    // invalid by itself, as the bounds are read anew each time.
    bool isValid() const override {
        return list_ && row_ < Rows(*list_) && column_ >= 0 && column_ < Columns(*list_);
    }
    // No QObject stands behind a cell, so Qt knows it by the id it gets when
    // ListTableAccessible::Cell registers it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }

    QString text(QAccessible::Text t) const override {
        return GuardedCallback(QString(), [&] {
            // Only the name is answered; other kinds of text, such as a description, come back
            // empty, as does the name of a cell that is no longer valid.
            if (t != QAccessible::Name || !isValid()) return QString();
            if (row_ < 0) return list_->model()->headerData(column_, Qt::Horizontal).toString();
            return list_->model()->index(row_, column_).data().toString();
        });
    }

    QRect rect() const override {
        if (!isValid()) return {};
        QRect r;
        // The widget the rectangle is measured in: the list's viewport for cells, the header's own
        // viewport for header cells. It must match the branch taken, or the mapping to the screen
        // would be off by the header's height.
        QWidget* on = list_->viewport();
        if (row_ < 0) {
            const QHeaderView* header = list_->horizontalHeader();
            r = QRect(header->sectionViewportPosition(column_), 0, header->sectionSize(column_),
                      header->height());
            on = list_->horizontalHeader()->viewport();
        } else {
            r = list_->visualRect(list_->model()->index(row_, column_));
        }
        // For a row far from the screen visualRect gives a top held within 2^29 pixels, which
        // leaves room for adding the window's position without overflowing an int.
        return QRect(on->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QRect shown = row_ < 0 ? list_->horizontalHeader()->rect() : list_->viewport()->rect();
        const QRect r = row_ < 0 ? QRect() : list_->visualRect(list_->model()->index(row_, column_));
        // A cell scrolled out of the viewport still exists and has a name; it is marked as out of
        // sight rather than invalid.
        if (row_ >= 0 && !shown.intersects(r)) s.invisible = s.offscreen = true;
        // Header cells stop here: they can be neither selected nor focused.
        if (row_ < 0) return s;
        s.selectable = true;
        s.multiSelectable = s.extSelectable = true;
        s.selected = isSelected();
        s.focusable = true;
        const QModelIndex current = list_->currentIndex();
        s.focused = list_->hasFocus() && current.row() == row_ && current.column() == column_;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast to the second base matters: that base lies at another address than the object's
        // first one, and the caller turns the void pointer straight back into the table cell
        // interface.
        if (type == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        // The row test keeps header cells out, as isValid lets them pass and row -1 has no index
        // in the model.
        return row_ >= 0 && isValid() && list_->selectionModel() &&
               list_->selectionModel()->isSelected(list_->model()->index(row_, column_));
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return QAccessible::queryAccessibleInterface(list_); }

    int Row() const { return row_; }
    int Column() const { return column_; }

private:
    // Turns null when the list is destroyed, which isValid then reports, instead of a pointer left
    // dangling.
    QPointer<ListWidget> list_;
    int row_;
    int column_;
};

class ListTableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListTableAccessible(ListWidget* list) : QAccessibleWidget(list, QAccessible::Table) {
        // The list may outlive this interface or go first: the hook it keeps
        // reaches this one only while it lives.
        list->onRowsGone = [alive = std::weak_ptr<ListTableAccessible*>(self_)] {
            if (const auto self = alive.lock()) (*self)->Forget();
        };
    }
    // The cells belong to Qt's registry and not to the map, so dropping the map alone would leave
    // them registered.
    ~ListTableAccessible() override { Forget(); }

    ListWidget* List() const { return static_cast<ListWidget*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // As for a cell, the second base has its own address. Other interfaces are left to the
        // widget's base class.
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiSelectable = s.extSelectable = true;
        return s;
    }

    int childCount() const override {
        const qint64 columns = Columns(*List());
        // The + 1 is the header row: 10 rows of 3 columns make 33 children. The product is taken
        // in 64 bits because a long list with several columns exceeds an int, and is then cut to
        // INT_MAX.
        return static_cast<int>(std::min<qint64>(INT_MAX, (Rows(*List()) + qint64{1}) * columns));
    }
    QAccessibleInterface* child(int index) const override {
        const int columns = Columns(*List());
        if (index < 0 || columns == 0) return nullptr;
        // Undoes ListAccessibleChild. With 3 columns, child 2 is 2 / 3 - 1 = -1, the header of
        // column 2, and child 7 is row 1, column 1. An index past the last child gives a row past
        // the end, for which Cell answers null.
        return Cell(index / columns - 1, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* cell = dynamic_cast<const ListCellAccessible*>(child);
        // A null child, another kind of interface and a cell of another list all answer -1.
        if (!cell || cell->table() != this) return -1;
        return ListAccessibleChild(*List(), cell->Row(), cell->Column());
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint global(x, y);
        const QHeaderView* header = List()->horizontalHeader();
        const QPoint onHeader = header->mapFromGlobal(global);
        // The header is asked first because it lies outside the list's viewport, where indexAt has
        // no say. The point is mapped separately into each widget's own coordinates.
        if (header->isVisible() && header->rect().contains(onHeader)) {
            const int column = header->logicalIndexAt(onHeader.x());
            return column < 0 ? nullptr : Cell(-1, column);
        }
        const QModelIndex index = List()->indexAt(List()->viewport()->mapFromGlobal(global));
        return index.isValid() ? Cell(index.row(), index.column()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = List()->currentIndex();
        if (!current.isValid()) return nullptr;
        return Cell(current.row(), current.column());
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // Cell would take row -1 for a header, which is not a cell of the table in this interface,
        // so negative rows are refused first.
        if (row < 0) return nullptr;
        return Cell(row, column);
    }
    int columnCount() const override { return Columns(*List()); }
    int rowCount() const override { return Rows(*List()); }
    QString columnDescription(int column) const override {
        return GuardedCallback(
            QString(), [&] { return List()->model()->headerData(column, Qt::Horizontal).toString(); });
    }
    QString rowDescription(int) const override { return {}; }

    int selectedRowCount() const override {
        qint64 n = 0;
        // The ranges are merged, so a row held by two of them counts once: 2 to 5 and 4 to 8
        // become 2 to 8, which is 7 rows.
        for (auto [top, bottom] : SelectedRanges(*List())) n += bottom - top + 1;
        return static_cast<int>(std::min<qint64>(n, INT_MAX));
    }
    int selectedCellCount() const override {
        // Rows are selected whole, so the cells are the rows times the columns, again multiplied
        // in 64 bits and cut to INT_MAX.
        return static_cast<int>(std::min<qint64>(qint64{selectedRowCount()} * columnCount(), INT_MAX));
    }
    // With whole rows selected, a column is selected just when every row is, so the answer is all
    // columns or none.
    int selectedColumnCount() const override { return AllRowsSelected() ? columnCount() : 0; }
    QList<int> selectedRows() const override {
        return GuardedCallback(QList<int>(), [&] {
            QList<int> rows;
            for (auto [top, bottom] : SelectedRanges(*List()))
                for (int r = top; r <= bottom && rows.size() < kListedSelected; ++r) rows.append(r);
            return rows;
        });
    }
    QList<int> selectedColumns() const override {
        QList<int> columns;
        if (AllRowsSelected())
            for (int c = 0; c < columnCount(); ++c) columns.append(c);
        return columns;
    }
    QList<QAccessibleInterface*> selectedCells() const override {
        return GuardedCallback(QList<QAccessibleInterface*>(), [&] {
            QList<QAccessibleInterface*> cells;
            const int columns = columnCount();
            for (int r : selectedRows())
                for (int c = 0; c < columns && cells.size() < kListedSelected; ++c) cells.append(Cell(r, c));
            return cells;
        });
    }
    // The column number does not matter, for the same reason as in selectedColumnCount.
    bool isColumnSelected(int) const override { return AllRowsSelected(); }
    bool isRowSelected(int row) const override {
        return List()->selectionModel() && List()->selectionModel()->isRowSelected(row, QModelIndex());
    }
    bool selectRow(int row) override { return SelectRow(row, QItemSelectionModel::Select); }
    bool unselectRow(int row) override { return SelectRow(row, QItemSelectionModel::Deselect); }
    // Whole rows are selected, never columns.
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    void modelChange(QAccessibleTableModelChangeEvent* event) override {
        // Rows only ever come at the end, where no cell is kept yet; a
        // reset (Clear) or anything else that moves rows forgets them all.
        switch (event->modelChangeType()) {
            case QAccessibleTableModelChangeEvent::RowsInserted:
            case QAccessibleTableModelChangeEvent::DataChanged: break;
            // A kept cell is looked up by row and column, so once these shift it would speak for
            // other data than before. The next request makes it anew.
            default: Forget(); break;
        }
    }

    // The cell's interface: one of those kept, or made and kept.
    QAccessibleInterface* Cell(int row, int column) const {
        return GuardedCallback(static_cast<QAccessibleInterface*>(nullptr), [&]() -> QAccessibleInterface* {
            // Row -1 passes on purpose, for header cells. Everything outside the table answers
            // null, which child relies on.
            if (row >= Rows(*List()) || column < 0 || column >= Columns(*List())) return nullptr;
            const std::pair<int, int> key(row, column);
            const auto found = kept_.find(key);
            if (found != kept_.end()) {
                // The id may be stale, since Qt or a client can delete a registered interface
                // without telling this table. Looking it up shows whether it still lives.
                if (QAccessibleInterface* cell = QAccessible::accessibleInterface(found->second)) return cell;
                kept_.erase(found);  // given back by whoever had it
            }
            auto* cell = new ListCellAccessible(List(), row, column);
            // Registering hands the cell to Qt, which owns it from here on; it is later removed by
            // id and never deleted directly.
            const QAccessible::Id id = QAccessible::registerAccessibleInterface(cell);
            kept_[key] = id;
            order_.push_back(key);
            // Cells leave in the order they were made, and finding a kept one does not renew it.
            // The 513th entry pushes out the first.
            while (order_.size() > kKeptCells) {
                const auto oldest = kept_.find(order_.front());
                order_.pop_front();
                // A key made again after its cell was given back stands twice in order_. Its
                // second turn may find nothing in kept_, and its first may come up while the new
                // cell is the very one about to be returned, which must not be deleted; its later
                // entry stays in the queue.
                if (oldest == kept_.end() || oldest->first == key) continue;
                const QAccessible::Id old = oldest->second;
                kept_.erase(oldest);
                if (QAccessible::accessibleInterface(old)) QAccessible::deleteAccessibleInterface(old);
            }
            return cell;
        });
    }

private:
    bool AllRowsSelected() const {
        const int rows = rowCount();
        // Without this an empty list would have to count as wholly selected or not by accident of
        // its ranges.
        if (rows == 0) return false;
        const auto ranges = SelectedRanges(*List());
        // Selections of 0 to 4 and 5 to 9 in a list of 10 rows arrive here as the single range 0
        // to 9 and count as all.
        return ranges.size() == 1 && ranges[0].first <= 0 && ranges[0].second >= rows - 1;
    }
    bool SelectRow(int row, QItemSelectionModel::SelectionFlag flag) {
        if (row < 0 || row >= rowCount() || !List()->selectionModel()) return false;
        // The Rows flag widens the one index in column 0 to the whole row. Select and Deselect
        // leave the other rows as they were.
        List()->selectionModel()->select(List()->model()->index(row, 0), flag | QItemSelectionModel::Rows);
        return true;
    }
    void Forget() {
        // Each id is looked up before it is deleted, because the interface may be gone already.
        // Both containers are then emptied together, so no id is used twice.
        for (const auto& [key, id] : kept_)
            if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
        kept_.clear();
        order_.clear();
    }

    // The sole owner of this shared address. It dies with the interface, so the weak pointer in
    // the list's hook then fails to lock; it is built before the constructor's body, which takes
    // the weak pointer from it.
    std::shared_ptr<ListTableAccessible*> self_ = std::make_shared<ListTableAccessible*>(this);
    // The cells handed out, by (row, column), and the order they came in.
    mutable std::map<std::pair<int, int>, QAccessible::Id> kept_;
    // Oldest first. A key may stand here twice while kept_ has it once; both are mutable because
    // const queries make cells.
    mutable std::deque<std::pair<int, int>> order_;
};

QList<QAccessibleInterface*> ListCellAccessible::columnHeaderCells() const {
    // A header cell has no header of its own. The header returned comes from the table's Cell, so
    // it is registered and kept like the others.
    if (!isValid() || row_ < 0) return {};
    auto* table = dynamic_cast<ListTableAccessible*>(QAccessible::queryAccessibleInterface(list_));
    if (!table) return {};
    QAccessibleInterface* header = table->Cell(-1, column_);
    if (!header) return {};
    return {header};
}

QAccessibleInterface* ListAccessibleFactory(const QString&, QObject* object) {
    return GuardedCallback(static_cast<QAccessibleInterface*>(nullptr), [&]() -> QAccessibleInterface* {
        if (auto* list = dynamic_cast<ListWidget*>(object)) return new ListTableAccessible(list);
        // Null lets Qt go on to its other factories for widgets that are not a ListWidget.
        return nullptr;
    });
}

}  // namespace

void InstallListAccessible() { QAccessible::installFactory(&ListAccessibleFactory); }

int ListAccessibleChild(const ListWidget& list, int row, int column) {
    // With 3 columns, the header of column 2 (row -1) is 0 * 3 + 2 = 2, and row 1, column 1 is 2 *
    // 3 + 1 = 7. ListWidget names cells by this number in its events, so it must stay the inverse
    // of the table's child.
    const qint64 child = (row + qint64{1}) * Columns(list) + column;
    return static_cast<int>(std::min<qint64>(child, INT_MAX));
}

}  // namespace views
