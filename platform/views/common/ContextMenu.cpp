#include "platform/views/common/ContextMenu.h"

#include <QAction>
#include <QActionGroup>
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
    std::vector<std::vector<QAction*>> choices(entries.extra.size());
    if (!entries.extra.empty()) menu.addSeparator();
    for (std::size_t i = 0; i < entries.extra.size(); ++i) {
        const ExtraMenuEntry& entry = entries.extra[i];
        if (!entry.choices.empty()) {
            QMenu* sub = menu.addMenu(entry.text);
            sub->setAccessibleName(entry.text);
            sub->setEnabled(!entry.enabled || entry.enabled());
            auto* group = new QActionGroup(sub);
            group->setExclusive(true);
            const int current = entry.current ? entry.current() : -1;
            for (std::size_t k = 0; k < entry.choices.size(); ++k) {
                QAction* value = sub->addAction(entry.choices[k]);
                value->setCheckable(true);
                value->setChecked(static_cast<int>(k) == current);
                group->addAction(value);
                choices[i].push_back(value);
            }
            extra.push_back(sub->menuAction());
            continue;
        }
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
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (chosen == extra[i] && entries.extra[i].run) entries.extra[i].run();
        for (std::size_t k = 0; k < choices[i].size(); ++k)
            if (chosen == choices[i][k] && entries.extra[i].choose)
                entries.extra[i].choose(static_cast<int>(k));
    }
}

}  // namespace views
