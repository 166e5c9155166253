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
    std::vector<QAction*> extra;
    if (!entries.extra.empty()) menu.addSeparator();
    for (const ExtraMenuEntry& entry : entries.extra) {
        QAction* action = menu.addAction(entry.text);
        if (!entry.shortcut.isEmpty())
            action->setShortcut(QKeySequence(entry.shortcut, QKeySequence::PortableText));
        action->setEnabled(static_cast<bool>(entry.run));
        extra.push_back(action);
    }
    QAction* chosen = menu.exec(globalPos);
    if (!chosen) return;
    if (chosen == copy && entries.copy)
        entries.copy();
    else if (chosen == all && entries.selectAll)
        entries.selectAll();
    else if (chosen == save)
        entries.save();
    for (std::size_t i = 0; i < extra.size(); ++i)
        if (chosen == extra[i]) entries.extra[i].run();
}

}  // namespace views
