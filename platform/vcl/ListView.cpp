// The report list: a QTableView over a table model of our own, whose rows'
// texts sit in one byte arena. Appending a row or filling the next cell of a
// row tells the view about that row or cell only; the view repaints at its
// next paint, never inside the call.
#include <QAbstractTableModel>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Export.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

namespace {

// Rows of cells; a row's cells lie side by side in `cells_`, its caption
// first. Rows are filled at the end, so the row being filled is almost
// always the last and its cells simply grow; a row filled out of turn is
// moved to the end first.
class RowStore {
public:
    std::size_t Rows() const { return rows_.size(); }

    std::size_t Cells(std::size_t row) const { return rows_[row].count; }

    std::string_view Cell(std::size_t row, std::size_t column) const {
        const Row& r = rows_[row];
        if (column >= r.count) return {};
        const Span& s = cells_[r.first + column];
        return std::string_view(arena_).substr(s.offset, s.size);
    }

    void AddRow() {
        rows_.push_back(Row{static_cast<std::uint32_t>(cells_.size()), 1});
        cells_.push_back(Span{arena_.size(), 0});
    }

    void SetCaption(std::size_t row, std::string_view text) {
        Span& s = cells_[rows_[row].first];
        if (text.size() <= s.size) {
            arena_.replace(s.offset, text.size(), text);
        } else {
            s.offset = arena_.size();
            arena_.append(text);
        }
        s.size = static_cast<std::uint32_t>(text.size());
    }

    void AppendCell(std::size_t row, std::string_view text) {
        Row& r = rows_[row];
        if (r.first + r.count != cells_.size()) {
            const auto first = static_cast<std::uint32_t>(cells_.size());
            for (std::uint32_t i = 0; i < r.count; ++i) cells_.push_back(cells_[r.first + i]);
            r.first = first;
        }
        cells_.push_back(Span{arena_.size(), static_cast<std::uint32_t>(text.size())});
        arena_.append(text);
        ++r.count;
    }

    void Clear() {
        std::string().swap(arena_);
        std::vector<Span>().swap(cells_);
        std::vector<Row>().swap(rows_);
    }

private:
    struct Span {
        std::size_t offset;
        std::uint32_t size;
    };
    struct Row {
        std::uint32_t first;
        std::uint32_t count;
    };
    std::string arena_;
    std::vector<Span> cells_;
    std::vector<Row> rows_;
};

class ListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    RowStore store;
    std::vector<QString> captions;

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(store.Rows());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(captions.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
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

    void AddRow() {
        const int row = static_cast<int>(store.Rows());
        beginInsertRows(QModelIndex(), row, row);
        store.AddRow();
        endInsertRows();
    }

    void CellChanged(std::size_t row, std::size_t column) {
        if (column >= captions.size()) return;  // not shown
        const QModelIndex at = index(static_cast<int>(row), static_cast<int>(column));
        emit dataChanged(at, at, {Qt::DisplayRole});
    }

    void AddColumn(const QString& caption) {
        const int column = static_cast<int>(captions.size());
        beginInsertColumns(QModelIndex(), column, column);
        captions.push_back(caption);
        endInsertColumns();
    }

    void Clear() {
        beginResetModel();
        store.Clear();
        endResetModel();
    }
};

class ListViewWidget : public QTableView {
public:
    explicit ListViewWidget(TListView* list) : list_(list) {}

    void CopySelection() {
        QGuiApplication::clipboard()->setText(ToQString(list_->SelectedText()));
    }

protected:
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
        QAction* chosen = menu.exec(event->globalPos());
        if (chosen == all) selectAll();
        if (chosen == copy) CopySelection();
        if (chosen == save) Guarded([this] { SaveAsCsvFromMenu(*list_, this); });
    }

    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) FitRows();
        QTableView::changeEvent(event);
    }

public:
    // Rows as high as the text and nothing more, all alike, so the view
    // never measures rows.
    void FitRows() {
        verticalHeader()->setMinimumSectionSize(1);
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    }

private:
    TListView* list_;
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
    return TListItem(view_, view_->impl_->model->rowCount(QModelIndex()) - 1);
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
