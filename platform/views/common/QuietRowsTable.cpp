/*
 * Watches the model for changes that move or replace rows, and when a layout falls due picks
 * between setting the scroll bar alone and a whole layout.
 */
#include "platform/views/common/QuietRowsTable.h"

#include <QAbstractItemModel>
#include <QHeaderView>

namespace views {

void QuietRowsTable::WatchModel() {
    auto full = [this] { quiet_ = false; };
    connect(model(), &QAbstractItemModel::modelReset, this, full);
    connect(model(), &QAbstractItemModel::layoutChanged, this, full);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, full);
    connect(model(), &QAbstractItemModel::columnsInserted, this, full);
}

qint64 QuietRowsTable::RowTop(qint64 row) const {
    const QHeaderView* rows = verticalHeader();
    return row * rows->defaultSectionSize() - rows->offset();
}

void QuietRowsTable::doItemsLayout() {
    const bool quiet = inserts_ > 0 && quiet_;
    // Both are reset before either path runs, so the next layout judges by what comes after this
    // one.
    inserts_ = 0;
    quiet_ = true;
    if (quiet) {
        updateGeometries();
        return;
    }
    QTableView::doItemsLayout();
}

}  // namespace views
