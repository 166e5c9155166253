// The entries a program adds to a control's context menu (a list's
// MenuEntries), kept apart from the menus' own items so that any context
// menu can offer them with two lines: one as it is built, one after it ran.
#pragma once

#include <utility>
#include <vector>

#include "platform/vcl/Vcl.h"

class QAction;
class QMenu;

namespace vcl {

class MenuEntryActions {
public:
    // Adds a separator and one item for each entry to `menu`; nothing when
    // there are none.
    MenuEntryActions(QMenu& menu, const std::vector<TListView::TMenuEntry>& entries);
    // Fires the event of the entry whose item was chosen (null: none),
    // through the standard handler, with `sender` as Sender.
    void Fire(const QAction* chosen, TObject* sender) const;

private:
    std::vector<std::pair<QAction*, TNotifyEvent>> actions_;
};

}  // namespace vcl
