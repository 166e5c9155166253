// The report list's widget: a table over its ListModel, rows as high as the
// text and all alike, whole rows selected, copied as tab-separated text.
// Before it handles the user's input it brings the view up to date with the
// store, and rows added out of sight are not laid out again.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/views/common/ContextMenu.h"
#include "platform/views/common/QuietRowsTable.h"
#include "platform/views/list/ListModel.h"

namespace views {

class ListWidget : public QuietRowsTable {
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

private:
    // Tells the model which rows are on screen, and lays the view out in
    // full after any change but added rows.
    void ConnectModel();

    bool inPaint_ = false;  // the view is painting
};

}  // namespace views
