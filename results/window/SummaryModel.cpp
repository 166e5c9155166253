/*
 * Answers the view's questions about cells through order_, a list with one store slot per row, and
 * brings that list up to date in Rebuild. A rebuild either extends the list with newly made slots
 * or computes a full one and compares it with the old, which decides what the view is told.
 * SetFilter and SetSort only record a choice, so the rows stay as they are until the next Rebuild.
 * run_ ties the rows to one run of the store.
 */
#include "results/window/SummaryModel.h"

#include <algorithm>

#include "platform/views/common/QtText.h"

namespace results {

using views::ToQString;

QVariant SummaryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= order_.size()) return {};
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        const bool text =
            c == results::kColAddress || c == results::kColStatus || c == results::kColChangeTime;
        return QVariant::fromValue(Qt::Alignment((text ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    if (store_.Run() != run_) return {};  // cleared since the last rebuild
    return ToQString(
        results::SummaryCell(store_, order_[static_cast<std::size_t>(index.row())], index.column()));
}

QVariant SummaryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= results::kSummaryColumns) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(results::SummaryCaption(section));
    return {};
}

Qt::ItemFlags SummaryModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Searches the rows one by one, so its cost grows with their number.
std::size_t SummaryModel::RowOf(std::size_t slot) const {
    const auto it = std::find(order_.begin(), order_.end(), slot);
    return it == order_.end() ? kNone : static_cast<std::size_t>(it - order_.begin());
}

Change SummaryModel::Rebuild() {
    // Every address in the run_'s order_: only the slots made since the
    // last look can add rows, unless a slot passed over then is used now.
    const bool runOrder = filter_ == results::SummaryFilter::All && sortColumn_ < 0 && !descending_;
    // The rows can be extended in place only if the last full pass was unfiltered and unsorted
    // too, and of the same run.
    if (runOrder && inRunOrder_ && run_ == store_.Run()) {
        std::vector<std::uint32_t> added;
        for (std::size_t s = scanned_, n = store_.Slots(); s < n; ++s)
            if (store_.Used(s)) added.push_back(static_cast<std::uint32_t>(s));
        // With 5 rows, 2 added and 8 addresses in the store, one slot below scanned_ has come into
        // use since. Its row belongs among the old ones, so the full pass has to place it.
        if (order_.size() + added.size() == store_.Addresses()) {
            scanned_ = store_.Slots();
            if (added.empty()) return Change::None;
            const int first = static_cast<int>(order_.size());
            beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
            order_.insert(order_.end(), added.begin(), added.end());
            endInsertRows();
            return Change::Appended;
        }
    }
    scanned_ = store_.Slots();
    inRunOrder_ = runOrder;
    std::vector<std::uint32_t> next;
    next.reserve(store_.Addresses());
    for (std::size_t s = 0, n = store_.Slots(); s < n; ++s)
        if (results::SummaryMatches(store_, s, filter_)) next.push_back(static_cast<std::uint32_t>(s));
    if (sortColumn_ >= 0) {
        // Stable, and turned round inside the comparison, so that equal rows keep their slot order
        // in both directions.
        std::stable_sort(next.begin(), next.end(), [this](std::uint32_t a, std::uint32_t b) {
            const int c = results::SummaryCompare(store_, a, b, sortColumn_);
            return descending_ ? c > 0 : c < 0;
        });
    } else if (descending_) {
        std::reverse(next.begin(), next.end());
    }
    // The old rows lead the new list unchanged: what is left over, if anything, is an insertion at
    // the end.
    if (run_ == store_.Run() && next.size() >= order_.size() &&
        std::equal(order_.begin(), order_.end(), next.begin())) {
        if (next.size() > order_.size()) {
            beginInsertRows(QModelIndex(), static_cast<int>(order_.size()),
                            static_cast<int>(next.size()) - 1);
            order_.swap(next);
            endInsertRows();
            return Change::Appended;
        }
        return Change::None;
    }
    // An equal count does not prove equal rows: a changed filter can put one address in another's
    // place. The index of a slot that is gone becomes invalid, which drops it from the selection.
    if (run_ == store_.Run() && next.size() == order_.size()) {
        emit layoutAboutToBeChanged();
        const QModelIndexList kept = persistentIndexList();
        for (const QModelIndex& old : kept) {
            const std::uint32_t slot = order_[static_cast<std::size_t>(old.row())];
            const auto it = std::find(next.begin(), next.end(), slot);
            changePersistentIndex(old, it == next.end()
                                           ? QModelIndex()
                                           : index(static_cast<int>(it - next.begin()), old.column()));
        }
        order_.swap(next);
        emit layoutChanged();
        return Change::Moved;
    }
    beginResetModel();
    order_.swap(next);
    // The returns above all require an unchanged run, so a new run always ends here and run_
    // changes nowhere else.
    run_ = store_.Run();
    endResetModel();
    return Change::Reset;
}

}  // namespace results
