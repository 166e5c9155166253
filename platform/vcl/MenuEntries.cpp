/*
 * Builds menu items from a list's entries and pairs each with its handler, so that the item chosen
 * later is found by its pointer.
 */
#include "platform/vcl/MenuEntries.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "platform/vcl/VclPrivate.h"

namespace vcl {

MenuEntryActions::MenuEntryActions(QMenu& menu, const std::vector<TListView::TMenuEntry>& entries) {
    if (entries.empty()) return;
    menu.addSeparator();
    for (const TListView::TMenuEntry& entry : entries) {
        QAction* action = menu.addAction(ToQString(entry.Caption));
        if (!entry.ShortCut.empty()) action->setShortcut(QKeySequence(ToQString(entry.ShortCut)));
        // An entry without a handler still shows, but greyed out.
        action->setEnabled(static_cast<bool>(entry.OnClick));
        // The menu owns the action; Fire only compares this pointer and never dereferences it.
        actions_.emplace_back(action, entry.OnClick);
    }
}

void MenuEntryActions::Fire(const QAction* chosen, TObject* sender) const {
    if (!chosen) return;
    for (const auto& [action, event] : actions_) {
        // A copy: the handler may change the list's entries.
        const TNotifyEvent handler = event;
        // Qualified because the member Fire hides the namespace's function.
        if (action == chosen) vcl::Fire(handler, sender);
    }
}

}  // namespace vcl
