// The one context menu of the log and the report list: Copy, Select All,
// then the view's own save entry, in that order in both. Copy is enabled
// when something is selected, Select All when there is something to select;
// the save entry always.
#pragma once

#include <QPoint>
#include <QString>

#include <functional>

class QWidget;

namespace views {

struct ContextMenuEntries {
    bool hasSelection = false;
    bool hasContent = false;
    std::function<void()> copy;
    std::function<void()> selectAll;
    QString saveText;  // "Save Log…", "Save as CSV…"
    std::function<void()> save;
};

// Shows the menu at `globalPos` over `parent` and runs the chosen entry.
void ShowContextMenu(QWidget* parent, const QPoint& globalPos, const ContextMenuEntries& entries);

}  // namespace views
