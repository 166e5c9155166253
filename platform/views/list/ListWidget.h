// The report list's widget: a table over its ListModel, rows as high as the
// text and all alike, whole rows selected, copied as tab-separated text.
// Before it handles the user's input it brings the view up to date with the
// store, and rows added out of sight are not laid out again.
#pragma once

#include <QTableView>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/views/common/ContextMenu.h"
#include "platform/views/list/ListModel.h"

namespace views {

class ListWidget : public QTableView {
public:
    ListWidget();

    ListModel& Model() const { return *static_cast<ListModel*>(model()); }

    // Tab-separated text of the selected rows, one line a row in their
    // order, every line ending in "\n"; a row counts when any of its cells
    // is selected.
    std::string SelectedText() const;
    void CopySelection();

    // Rows as high as the text and nothing more, all alike, so the view
    // never measures rows.
    void FitRows();

    // The context menu's "Save as CSV…"; errors it raises are its own to show.
    std::function<void()> onSave;
    // Entries the list's owner adds below the menu's own; each runs as
    // onSave does.
    std::vector<ExtraMenuEntry> menuEntries;

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void doItemsLayout() override;

private:
    // Anything else that changes the model wants the whole view laid out.
    void WatchModel();
    // Where a row begins in the viewport. Every row is as high as the rest
    // (FitRows), so its place follows from its number, without asking the
    // header, which would go through all the rows before it.
    qint64 RowTop(std::size_t row) const;

    // Since the last layout: how many times rows were added, and whether
    // every time they were out of sight or already painted, nothing else
    // having changed.
    int inserts_ = 0;
    bool quiet_ = true;
    bool inPaint_ = false;  // the view is painting
};

}  // namespace views
