// The summary window's table model: which addresses the table shows, in
// which order, filtered and sorted against the store.
//
// It does not decide when the rows are looked at again, and never changes
// the store: the window calls Rebuild at most once a frame and paces the
// reordering (SummaryWindow.cpp).
#pragma once

#include <QAbstractTableModel>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "results/SummaryStore.h"

namespace results {

// No row, or no slot.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// What a rebuild did to the rows.
enum class Change { None, Appended, Moved, Reset };

// The table's rows: the slots of the store that pass the filter, in the
// chosen order. Cells are read from the store as they are painted.
class SummaryModel : public QAbstractTableModel {
public:
    SummaryModel(results::SummaryStore& store, QObject* parent)
        : QAbstractTableModel(parent), store_(store), run_(store.Run()) {}

    // The slots the rows show, in their order, as of the last rebuild.
    const std::vector<std::uint32_t>& Order() const { return order_; }
    // The store's run the rows are of (SummaryStore::Run).
    std::uint64_t Run() const { return run_; }
    // What the next rebuild shows: the filter, the column sorted by (-1:
    // the run's order) and its direction.
    results::SummaryFilter Filter() const { return filter_; }
    void SetFilter(results::SummaryFilter filter) { filter_ = filter; }
    int SortColumn() const { return sortColumn_; }
    bool Descending() const { return descending_; }
    void SetSort(int column, bool descending) {
        sortColumn_ = column;
        descending_ = descending;
    }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(order_.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : results::kSummaryColumns;
    }

    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row that shows `slot`, or kNone.
    std::size_t RowOf(std::size_t slot) const;

    // The rows again from the store. Tells the view in the cheapest way
    // that is right: new rows at the end as an insertion, the same rows in
    // another order as a new layout (the selection follows its row), and
    // anything else as a reset.
    Change Rebuild();

private:
    results::SummaryStore& store_;
    std::vector<std::uint32_t> order_;
    results::SummaryFilter filter_ = results::SummaryFilter::All;
    int sortColumn_ = -1;
    bool descending_ = false;
    std::uint64_t run_ = 0;
    std::size_t scanned_ = 0;  // slots looked at by the last rebuild
    bool inRunOrder_ = false;  // the rows are all addresses in the run's order
};

}  // namespace results
