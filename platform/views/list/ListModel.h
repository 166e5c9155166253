// The table model the report list shows: the rows of a RowStore and the
// column captions. Rows added and cells filled reach the view at most once a
// frame of the display (rows below the last one shown, which only move the
// scroll bar, ten times a second), never inside the call, so a run that adds
// thousands of rows a second costs the view one insertion and one repaint a
// frame. The store is always up to date; the view is brought up to date at
// once before it handles the user's input (ListWidget).
#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/stores/RowStore.h"

namespace views {

class ListModel : public QAbstractTableModel {
public:
    // `view` is the widget whose display paces the frames; it owns the model.
    explicit ListModel(QWidget* view);

    // The rows, to read; they change only through the calls below.
    const stores::RowStore& Store() const { return store_; }
    std::size_t Rows() const { return store_.Rows(); }
    std::size_t Columns() const { return captions_.size(); }
    const QString& Caption(std::size_t column) const { return captions_[column]; }

    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Whether a row would be on screen, were the view to learn of it now;
    // set by the view.
    std::function<bool(std::size_t row)> onScreen;

    // Raises rtl::ERangeError when the list is full.
    void AddRow();
    // The writer of the rows kept as records (stores::RowStore::SetWriter).
    void SetWriter(const stores::RowWriter* writer) { store_.SetWriter(writer); }
    // A row kept as a record; raises rtl::ERangeError when the list is full.
    void AddRecordRow(std::uint32_t record);
    // `count` rows of the records from `first` on, as AddRecordRow of each
    // would add them; raises rtl::ERangeError, adding none, when the list
    // cannot take them all.
    void AddRecordRows(std::uint32_t first, std::size_t count);
    // The row's record changed: its cells, whichever they are now, are shown
    // anew. False, and nothing changed, when the row is no record's.
    bool RecordChanged(std::size_t row);
    void SetCaption(std::size_t row, std::string_view text);
    void AppendCell(std::size_t row, std::string_view text);
    void CellChanged(std::size_t row, std::size_t column);
    void AddColumn(const QString& caption);
    void Clear();

    // Whether the view has something to learn.
    bool Pending() const { return frame_.isActive(); }
    // Tells the view what it does not know yet.
    void Flush();

private:
    // Something changed that the view should show: at the next repaint (every
    // RepaintIntervalMs) when it is on screen; when it is only rows below the
    // last one shown, whose only sign is the scroll bar's thumb, at most every
    // kQuietMs.
    void Changed(bool visible);

    static constexpr qint64 kQuietMs = 100;
    stores::RowStore store_;
    std::vector<QString> captions_;
    QWidget* view_;
    bool soon_ = false;                // the frame timer runs for something on screen
    std::size_t shown_ = 0;            // rows the view knows of
    std::size_t dirtyTop_ = SIZE_MAX;  // rows the view knows of whose cells changed
    std::size_t dirtyBottom_ = 0;
    QTimer frame_;
    QElapsedTimer sinceFrame_;
};

}  // namespace views
