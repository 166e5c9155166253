// The one context menu of the log and the report list: Copy, Select All,
// then the view's own save entry, in that order in both. Copy is enabled
// when something is selected, Select All when there is something to select;
// the save entry always. Below them, after a separator, the entries the
// view's owner adds (the report list's "Summary…").
#pragma once

#include <QPoint>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace views {

// An entry the view's owner adds to its menu. The key is only shown beside
// the text ("Ctrl+I"); whoever offers the entry binds the key itself.
// With `choices`, the entry is a submenu of those values instead, the one
// `current` gives checked, enabled while `enabled` says so; `choose` gets
// the index picked.
struct ExtraMenuEntry {
    QString text;
    QString shortcut;  // as Qt writes keys in English; empty for none
    std::function<void()> run;
    std::vector<QString> choices;
    std::function<int()> current;
    std::function<bool()> enabled;
    std::function<void(int)> choose;
};

struct ContextMenuEntries {
    bool hasSelection = false;
    bool hasContent = false;
    std::function<void()> copy;
    std::function<void()> selectAll;
    QString saveText;  // "Save Log…", "Save as CSV…"
    std::function<void()> save;
    std::vector<ExtraMenuEntry> extra;  // in this order
};

// Shows the menu at `globalPos` over `parent` and returns at once, while
// the menu is still open: the chosen entry runs later, from the event loop.
// The menu keeps its own copies of the entries.
void ShowContextMenu(QWidget* parent, const QPoint& globalPos, const ContextMenuEntries& entries);

}  // namespace views
