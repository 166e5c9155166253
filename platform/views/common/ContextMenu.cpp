#include "platform/views/common/ContextMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace views {

void ShowContextMenu(QWidget* parent, const QPoint& globalPos, const ContextMenuEntries& entries) {
    QMenu menu(parent);
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(entries.hasSelection);
    QAction* all = menu.addAction(QStringLiteral("Select All"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(entries.hasContent);
    QAction* save = nullptr;
    if (entries.save) {
        menu.addSeparator();
        save = menu.addAction(entries.saveText);
    }
    QAction* chosen = menu.exec(globalPos);
    if (!chosen) return;
    if (chosen == copy && entries.copy)
        entries.copy();
    else if (chosen == all && entries.selectAll)
        entries.selectAll();
    else if (chosen == save)
        entries.save();
}

}  // namespace views
