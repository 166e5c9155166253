// The report list: a QTableView over a table model of our own, whose rows'
// texts sit in one byte arena at a few bytes a cell beyond the text. Rows
// added and cells filled reach the view at most once a frame of the display
// (rows below the last one shown, which only move the scroll bar, ten times
// a second), never inside the call, so a run's cost per row stays small and
// flat however long the list grows.
#include <QAbstractTableModel>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/MenuEntries.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

namespace {

// Rows of cells in one byte arena. A row's cells lie one after another, its
// caption first, and rows follow one another, so a cell is found by its end
// alone (4 bytes) and a row by its first cell (4 bytes). The last row may
// change freely, as an echo's handlers fill it; a row filled or renamed out
// of turn moves to a table on the side, and its place in the arena is left
// unused.
class RowStore {
public:
    std::size_t Rows() const { return rows_.size(); }

    std::size_t Cells(std::size_t row) const {
        if (rows_[row] & kMoved) return moved_.at(row).size();
        return End(row) - rows_[row];
    }

    std::string_view Cell(std::size_t row, std::size_t column) const {
        if (rows_[row] & kMoved) {
            const std::vector<std::string>& cells = moved_.at(row);
            return column < cells.size() ? std::string_view(cells[column]) : std::string_view();
        }
        const std::size_t cell = rows_[row] + column;
        if (cell >= End(row)) return {};
        const std::size_t begin = cell == 0 ? 0 : ends_[cell - 1];
        return std::string_view(arena_).substr(begin, ends_[cell] - begin);
    }

    void AddRow() {
        if (ends_.size() >= kMoved || rows_.size() >= kMoved) throw std::length_error("The list is full");
        rows_.push_back(static_cast<std::uint32_t>(ends_.size()));
        ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
    }

    void SetCaption(std::size_t row, std::string_view text) {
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

    void AppendCell(std::size_t row, std::string_view text) {
        if (!InTurn(row)) {
            Moved(row).emplace_back(text);
            return;
        }
        if (ends_.size() >= kMoved) throw std::length_error("The list is full");
        Reserve(text.size());
        arena_.append(text);
        ends_.push_back(static_cast<std::uint32_t>(arena_.size()));
    }

    void Clear() {
        std::string().swap(arena_);
        std::vector<std::uint32_t>().swap(ends_);
        std::vector<std::uint32_t>().swap(rows_);
        moved_.clear();
    }

private:
    static constexpr std::uint32_t kMoved = 0x80000000u;  // in rows_: the row lives in moved_

    // One past the row's last cell in ends_: where the next row's begin,
    // moved or not (a moved row's old cells stay where they were, unused).
    std::size_t End(std::size_t row) const {
        return row + 1 < rows_.size() ? rows_[row + 1] & ~kMoved : ends_.size();
    }

    // The last row, when it still lies at the end of the arena.
    bool InTurn(std::size_t row) const { return row + 1 == rows_.size() && !(rows_[row] & kMoved); }

    std::vector<std::string>& Moved(std::size_t row) {
        if (!(rows_[row] & kMoved)) {
            std::vector<std::string> cells;
            for (std::size_t c = 0, n = Cells(row); c < n; ++c) cells.emplace_back(Cell(row, c));
            moved_[row] = std::move(cells);
            rows_[row] |= kMoved;
        }
        return moved_[row];
    }

    void Reserve(std::size_t more) const {
        if (arena_.size() + more >= std::size_t{0xFFFFFFFFu}) throw std::length_error("The list is full");
    }

    std::string arena_;
    std::vector<std::uint32_t> ends_;  // where each cell ends in the arena
    std::vector<std::uint32_t> rows_;  // each row's first cell in ends_, or kMoved
    std::unordered_map<std::size_t, std::vector<std::string>> moved_;
};

// The model the table shows. Rows added and cells filled reach the view at
// most once a frame of the display: until then the view knows nothing of
// them, so a run that adds thousands of rows a second costs the view one
// insertion and one repaint a frame. The store is always up to date; the
// view is brought up to date at once before it handles the user's input.
class ListModel : public QAbstractTableModel {
public:
    explicit ListModel(QWidget* view) : QAbstractTableModel(view), view_(view) {
        frame_.setSingleShot(true);
        QObject::connect(&frame_, &QTimer::timeout, this, [this] { Flush(); });
        sinceFrame_.start();
    }

    RowStore store;
    std::vector<QString> captions;

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(shown_);
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(captions.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
        if (static_cast<std::size_t>(index.row()) >= shown_) return {};
        return ToQString(store.Cell(static_cast<std::size_t>(index.row()),
                                    static_cast<std::size_t>(index.column())));
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= static_cast<int>(captions.size()))
            return {};
        return captions[static_cast<std::size_t>(section)];
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }

    // Whether a row would be on screen, were the view to learn of it now;
    // set by the view.
    std::function<bool(std::size_t row)> onScreen;

    void AddRow() {
        if (store.Rows() >= static_cast<std::size_t>(INT_MAX)) throw std::length_error("The list is full");
        store.AddRow();
        if (frame_.isActive() && soon_) return;
        Changed(!onScreen || onScreen(shown_));
    }

    void CellChanged(std::size_t row, std::size_t column) {
        if (column >= captions.size()) return;  // not shown
        if (row >= shown_) return;              // the view gets the whole row with the next frame
        dirtyTop_ = std::min(dirtyTop_, row);
        dirtyBottom_ = std::max(dirtyBottom_, row);
        Changed(true);
    }

    void AddColumn(const QString& caption) {
        Flush();
        const int column = static_cast<int>(captions.size());
        beginInsertColumns(QModelIndex(), column, column);
        captions.push_back(caption);
        endInsertColumns();
    }

    void Clear() {
        beginResetModel();
        store.Clear();
        shown_ = 0;
        dirtyTop_ = SIZE_MAX;
        dirtyBottom_ = 0;
        endResetModel();
    }

    // Whether the view has something to learn.
    bool Pending() const { return frame_.isActive(); }

    // Tells the view what it does not know yet.
    void Flush() {
        frame_.stop();
        soon_ = false;
        sinceFrame_.restart();
        const std::size_t rows = store.Rows();
        if (rows > shown_) {
            beginInsertRows(QModelIndex(), static_cast<int>(shown_), static_cast<int>(rows - 1));
            shown_ = rows;
            endInsertRows();
        }
        if (dirtyTop_ <= dirtyBottom_ && !captions.empty()) {
            emit dataChanged(index(static_cast<int>(dirtyTop_), 0),
                             index(static_cast<int>(dirtyBottom_), static_cast<int>(captions.size()) - 1),
                             {Qt::DisplayRole});
        }
        dirtyTop_ = SIZE_MAX;
        dirtyBottom_ = 0;
    }

private:
    // Something changed that the view should show: at the next frame when
    // it is on screen; when it is only rows below the last one shown, whose
    // only sign is the scroll bar's thumb, at most every kQuietMs.
    void Changed(bool visible) {
        if (frame_.isActive() && (soon_ || !visible)) return;
        soon_ = visible;
        const qint64 wanted = visible ? FrameIntervalMs(view_) : kQuietMs;
        frame_.start(static_cast<int>(std::max<qint64>(0, wanted - sinceFrame_.elapsed())));
    }

    static constexpr qint64 kQuietMs = 100;
    QWidget* view_;
    bool soon_ = false;  // the frame timer runs for something on screen
    std::size_t shown_ = 0;  // rows the view knows of
    std::size_t dirtyTop_ = SIZE_MAX;  // rows the view knows of whose cells changed
    std::size_t dirtyBottom_ = 0;
    QTimer frame_;
    QElapsedTimer sinceFrame_;
};

class ListViewWidget : public QTableView {
public:
    explicit ListViewWidget(TListView* list) : list_(list) {}

    void CopySelection() {
        QGuiApplication::clipboard()->setText(ToQString(list_->SelectedText()));
    }

protected:
    bool event(QEvent* event) override {
        // What the user does acts on every row there is, also those the
        // view would only have learnt of at the next frame.
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
            Model()->Flush();
            break;
        default:
            break;
        }
        return QTableView::event(event);
    }

    bool viewportEvent(QEvent* event) override {
        switch (event->type()) {
        case QEvent::Paint:
            // Painted whole before the frame was due (a picture taken of the
            // window, an expose): all rows as they are now, and the layout
            // that follows paints nothing again.
            if (Model()->Pending() && static_cast<QPaintEvent*>(event)->region().contains(viewport()->rect())) {
                inPaint_ = true;
                Model()->Flush();
                inPaint_ = false;
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
        case QEvent::Wheel:
            Model()->Flush();
            break;
        default:
            break;
        }
        return QTableView::viewportEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Qt's own Copy takes the current cell only; we copy the rows.
        if (event->matches(QKeySequence::Copy)) {
            CopySelection();
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        QAction* all = menu.addAction(QStringLiteral("Select All"));
        all->setShortcut(QKeySequence::SelectAll);
        QAction* copy = menu.addAction(QStringLiteral("Copy"));
        copy->setShortcut(QKeySequence::Copy);
        copy->setEnabled(selectionModel() && selectionModel()->hasSelection());
        menu.addSeparator();
        QAction* save = menu.addAction(QStringLiteral("Save as CSV\u2026"));
        const MenuEntryActions entries(menu, list_->MenuEntries);
        QAction* chosen = menu.exec(event->globalPos());
        if (chosen == all) selectAll();
        if (chosen == copy) CopySelection();
        if (chosen == save) Guarded([this] { SaveAsCsvFromMenu(*list_, this); });
        entries.Fire(chosen, list_);
    }

    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) FitRows();
        QTableView::changeEvent(event);
    }

    // Rows added below the last one on screen change nothing on screen but
    // the scroll bar, and rows added as the view paints are painted already:
    // when all rows added since the last layout are such, the layout that
    // follows leaves the rows as they are painted instead of painting them
    // all again.
    void rowsInserted(const QModelIndex& parent, int start, int end) override {
        QTableView::rowsInserted(parent, start, end);
        const bool outOfSight = start > 0 && RowTop(static_cast<std::size_t>(start)) >= viewport()->height();
        ++inserts_;
        quiet_ = quiet_ && !parent.isValid() && (inPaint_ || outOfSight);
    }

public:
    // Anything else that changes the model wants the whole view laid out.
    void WatchModel() {
        Model()->onScreen = [this](std::size_t row) { return RowTop(row) < viewport()->height(); };
        auto full = [this] { quiet_ = false; };
        connect(model(), &QAbstractItemModel::columnsInserted, this, full);
        connect(model(), &QAbstractItemModel::modelReset, this, full);
        connect(model(), &QAbstractItemModel::layoutChanged, this, full);
        connect(model(), &QAbstractItemModel::rowsRemoved, this, full);
    }

    void doItemsLayout() override {
        const bool quiet = inserts_ > 0 && quiet_;
        inserts_ = 0;
        quiet_ = true;
        if (quiet) {
            updateGeometries();
            return;
        }
        QTableView::doItemsLayout();
    }

    // Rows as high as the text and nothing more, all alike, so the view
    // never measures rows.
    void FitRows() {
        verticalHeader()->setMinimumSectionSize(1);
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
        // Scrolled by pixels, a row a step: by rows, every change of the
        // list would have the header add up the heights of all rows above
        // the first one shown, a cost that grows with the list.
        verticalScrollBar()->setSingleStep(verticalHeader()->defaultSectionSize());
    }

private:
    ListModel* Model() const { return static_cast<ListModel*>(model()); }

    // Where a row begins in the viewport. Every row is as high as the rest
    // (FitRows), so its place follows from its number, without asking the
    // header, which would go through all the rows before it.
    qint64 RowTop(std::size_t row) const {
        const QHeaderView* rows = verticalHeader();
        return static_cast<qint64>(row) * rows->defaultSectionSize() - rows->offset();
    }

    TListView* list_;
    // Since the last layout: how many times rows were added, and whether
    // every time they were out of sight or already painted, nothing else
    // having changed.
    int inserts_ = 0;
    bool quiet_ = true;
    bool inPaint_ = false;  // the view is painting
};

}  // namespace

struct TListView::Impl {
    ListModel* model;  // owned by the view widget
    bool readOnly = true;
    TViewStyle style = TViewStyle::vsReport;

    void CheckRow(int row) const {
        if (row < 0 || static_cast<std::size_t>(row) >= model->store.Rows()) throw rtl::ERangeError();
    }
};

namespace {
ListViewWidget* TableOf(const TListView* list) { return static_cast<ListViewWidget*>(list->Widget()); }
}  // namespace

TListView::TListView(TComponent* owner)
    : TWinControl(owner, new ListViewWidget(this)), impl_(std::make_unique<Impl>()) {
    ListViewWidget* table = TableOf(this);
    impl_->model = new ListModel(table);
    table->setModel(impl_->model);
    table->WatchModel();
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setStretchLastSection(false);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setCornerButtonEnabled(false);
    table->setTabKeyNavigation(false);  // Tab goes on to the next control
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->FitRows();
    SetBounds(0, 0, 250, 150);
}

TListView::~TListView() = default;

void TListView::AddColumn(std::string_view caption, int width) {
    impl_->model->AddColumn(ToQString(caption));
    TableOf(this)->horizontalHeader()->resizeSection(static_cast<int>(impl_->model->captions.size()) - 1,
                                                     width);
}

int TListView::ColumnCount() const { return static_cast<int>(impl_->model->captions.size()); }

std::string TListView::ColumnCaption(int index) const {
    if (index < 0 || index >= ColumnCount()) throw rtl::ERangeError();
    return ToStd(impl_->model->captions[static_cast<std::size_t>(index)]);
}

int TListView::ColumnWidth(int index) const {
    if (index < 0 || index >= ColumnCount()) throw rtl::ERangeError();
    return TableOf(this)->horizontalHeader()->sectionSize(index);
}

void TListView::SetViewStyle(TViewStyle style) {
    impl_->style = style;
    TableOf(this)->horizontalHeader()->setVisible(style == TViewStyle::vsReport);
}

void TListView::SetReadOnly(bool readOnly) { impl_->readOnly = readOnly; }

void TListView::SetRowSelect(bool rowSelect) {
    TableOf(this)->setSelectionBehavior(rowSelect ? QAbstractItemView::SelectRows
                                                  : QAbstractItemView::SelectItems);
}

std::string TListView::SelectedText() const {
    const QItemSelectionModel* selection = TableOf(this)->selectionModel();
    if (!selection) return {};
    // Rows from the selection's ranges, merged, in order; a row counts when
    // any of its cells is selected.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& r : selection->selection()) ranges.emplace_back(r.top(), r.bottom());
    std::sort(ranges.begin(), ranges.end());
    const RowStore& store = impl_->model->store;
    const std::size_t columns = impl_->model->captions.size();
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

// ---------------------------------------------------------------- items

TListItem TListView::TListItems::Add() {
    view_->impl_->model->AddRow();
    return TListItem(view_, static_cast<int>(view_->impl_->model->store.Rows()) - 1);
}

void TListView::TListItems::Clear() { view_->impl_->model->Clear(); }

int TListView::TListItems::Count() const { return static_cast<int>(view_->impl_->model->store.Rows()); }

TListItem TListView::TListItems::Item(int index) const {
    view_->impl_->CheckRow(index);
    return TListItem(view_, index);
}

namespace {
void CheckItem(const void* view) {
    if (!view) throw rtl::Exception("The list item is empty");
}
}  // namespace

std::string TListItem::Caption() const {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    return std::string(view_->impl_->model->store.Cell(static_cast<std::size_t>(row_), 0));
}

void TListItem::SetCaption(std::string_view caption) {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    ListModel* model = view_->impl_->model;
    model->store.SetCaption(static_cast<std::size_t>(row_), caption);
    model->CellChanged(static_cast<std::size_t>(row_), 0);
}

void TListItem::TSubItems::Add(std::string_view text) {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    ListModel* model = view_->impl_->model;
    const auto row = static_cast<std::size_t>(row_);
    model->store.AppendCell(row, text);
    model->CellChanged(row, model->store.Cells(row) - 1);
}

int TListItem::TSubItems::Count() const {
    CheckItem(view_);
    view_->impl_->CheckRow(row_);
    return static_cast<int>(view_->impl_->model->store.Cells(static_cast<std::size_t>(row_))) - 1;
}

std::string TListItem::TSubItems::Strings(int index) const {
    if (index < 0 || index >= Count()) throw rtl::ERangeError();
    return std::string(
        view_->impl_->model->store.Cell(static_cast<std::size_t>(row_), static_cast<std::size_t>(index) + 1));
}

}  // namespace vcl
