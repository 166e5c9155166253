/*
 * Writes go into the row store at once, while the view hears of them through one timer. The adding
 * and changing calls end in Changed, which starts the timer, and Flush then reports the gap as one
 * insertion and one data change. The gap is held in shown_, the rows already announced, and in the
 * dirty range, the announced rows whose cells changed since.
 */
#include "platform/views/list/ListModel.h"

#include <algorithm>
#include <climits>

#include "platform/rtl/SysUtils.h"
#include "platform/views/common/FrameClock.h"
#include "platform/views/common/QtText.h"

namespace views {

ListModel::ListModel(QWidget* view) : QAbstractTableModel(view), view_(view) {
    frame_.setSingleShot(true);
    QObject::connect(&frame_, &QTimer::timeout, this, [this] { Flush(); });
    sinceFrame_.start();
}

int ListModel::rowCount(const QModelIndex& parent) const {
    // The announced rows, not the store's: Qt expects this count to change only between the begin
    // and end calls of an insertion or reset.
    return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(captions_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
    if (static_cast<std::size_t>(index.row()) >= shown_) return {};
    return ToQString(
        store_.Cell(static_cast<std::size_t>(index.row()), static_cast<std::size_t>(index.column())));
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(captions_.size()))
        return {};
    return captions_[static_cast<std::size_t>(section)];
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ListModel::AddRow() {
    if (store_.Rows() >= static_cast<std::size_t>(INT_MAX)) throw rtl::ERangeError("The list is full");
    // continues in platform/stores/RowStore.cpp; the view learns of it at the next frame
    store_.AddRow();
    if (soon_) return;  // a frame is due for something on screen
    // Asking about the first row not yet announced is enough, since the others waiting lie below
    // it. Without a hook the rows count as visible.
    Changed(!onScreen || onScreen(shown_));
}

void ListModel::AddRecordRow(std::uint32_t record) {
    if (store_.Rows() >= static_cast<std::size_t>(INT_MAX)) throw rtl::ERangeError("The list is full");
    // continues in platform/stores/RowStore.cpp; the view learns of it at the next frame
    store_.AddRecordRow(record);
    if (soon_) return;  // a frame is due for something on screen
    Changed(!onScreen || onScreen(shown_));
}

void ListModel::AddRecordRows(std::uint32_t first, std::size_t count) {
    // Subtracting avoids a sum that could wrap, and checking ahead of the loop is what leaves the
    // store untouched on failure.
    if (count > static_cast<std::size_t>(INT_MAX) - store_.Rows()) throw rtl::ERangeError("The list is full");
    for (std::size_t i = 0; i < count; ++i) store_.AddRecordRow(first + static_cast<std::uint32_t>(i));
    if (count == 0 || soon_) return;
    Changed(!onScreen || onScreen(shown_));
}

bool ListModel::RecordChanged(std::size_t row) {
    if (!store_.IsRecordRow(row)) return false;
    // The frame tells the view of every column of a changed row.
    CellChanged(row, 0);
    return true;
}

void ListModel::SetCaption(std::size_t row, std::string_view text) {
    store_.SetCaption(row, text);
    CellChanged(row, 0);
}

void ListModel::AppendCell(std::size_t row, std::string_view text) {
    store_.AppendCell(row, text);
    // The index of the cell just appended, the row's last.
    CellChanged(row, store_.Cells(row) - 1);
}

void ListModel::CellChanged(std::size_t row, std::size_t column) {
    if (column >= captions_.size()) return;  // not shown
    if (row >= shown_) return;               // the view gets the whole row with the next frame
    dirtyTop_ = std::min(dirtyTop_, row);
    dirtyBottom_ = std::max(dirtyBottom_, row);
    Changed(true);
}

void ListModel::AddColumn(const QString& caption) {
    // Rows still waiting are announced under the old column count, before the new column is.
    Flush();
    const int column = static_cast<int>(captions_.size());
    beginInsertColumns(QModelIndex(), column, column);
    captions_.push_back(caption);
    endInsertColumns();
}

void ListModel::Clear() {
    beginResetModel();
    store_.Clear();
    shown_ = 0;
    // A top above the bottom means an empty dirty range. A frame still running may fire later and
    // finds nothing to tell unless something was added since.
    dirtyTop_ = SIZE_MAX;
    dirtyBottom_ = 0;
    endResetModel();
}

void ListModel::Flush() {
    frame_.stop();
    soon_ = false;
    sinceFrame_.restart();
    const std::size_t rows = store_.Rows();
    if (rows > shown_) {
        // Both ends are inclusive: 10 rows announced and 13 in the store give 10 to 12.
        beginInsertRows(QModelIndex(), static_cast<int>(shown_), static_cast<int>(rows - 1));
        shown_ = rows;
        endInsertRows();
    }
    // Changes in rows 3 and 9 are told as 3 to 9, one signal that may cover unchanged rows
    // between.
    if (dirtyTop_ <= dirtyBottom_ && !captions_.empty()) {
        emit dataChanged(index(static_cast<int>(dirtyTop_), 0),
                         index(static_cast<int>(dirtyBottom_), static_cast<int>(captions_.size()) - 1),
                         {Qt::DisplayRole});
    }
    dirtyTop_ = SIZE_MAX;
    dirtyBottom_ = 0;
}

void ListModel::Changed(bool visible) {
    // A visible change may shorten a quiet wait already running, but a quiet one never touches a
    // running timer.
    if (soon_ || (!visible && frame_.isActive())) return;  // soon_: a frame is due
    soon_ = visible;
    const qint64 wanted = visible ? RepaintIntervalMs(view_) : kQuietMs;
    // The wait counts from the last flush: with an interval of 16 ms and 5 ms gone it is 11 ms,
    // and with 40 ms gone it is 0, the next turn of the event loop.
    frame_.start(static_cast<int>(std::max<qint64>(0, wanted - sinceFrame_.elapsed())));
}

}  // namespace views
