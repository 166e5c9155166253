// A table view whose rows are all as high as the rest and whose new rows
// mostly arrive where they change nothing on screen: below the last row
// shown (only the scroll bar moves) or while the view paints (they are
// painted already). When every insertion since the last layout was such,
// the layout that follows only sets the scroll bar instead of painting every
// row on screen again. Anything else that changes the model lays the rows
// out in full.
#pragma once

#include <QTableView>

namespace views {

class QuietRowsTable : public QTableView {
public:
    // Lets a reset, a new layout, removed rows or new columns lay the rows
    // out in full again; called once the model is set.
    void WatchModel();
    // Where `row` begins, from the top of the viewport: every row is as high
    // as the rest, so its place follows from its number, without asking the
    // header, which would go through all the rows before it.
    qint64 RowTop(qint64 row) const;

protected:
    // From rowsInserted: rows were added, `unseen` when they change nothing
    // on screen.
    void RowsAdded(bool unseen) {
        ++inserts_;
        quiet_ = quiet_ && unseen;
    }
    void doItemsLayout() override;

private:
    // Since the last layout: how many times rows were added, and whether
    // every time they changed nothing on screen, nothing else having changed.
    int inserts_ = 0;
    bool quiet_ = true;
};

}  // namespace views
