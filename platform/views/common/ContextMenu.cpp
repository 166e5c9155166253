#include "platform/views/common/ContextMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>

namespace views {

void ShowContextMenu(QWidget* parent, const QPoint& globalPos, const ContextMenuEntries& entries) {
    // Shown without a loop of its own: whatever runs the program's loop (a
    // run of echoes between two of them) goes on while the menu is open, and
    // the chosen entry runs from that loop. The menu goes when it closes, or
    // with its parent.
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto entry = [menu](const QString& text, const std::function<void()>& run, bool enabled) {
        QAction* action = menu->addAction(text);
        action->setEnabled(enabled);
        if (run) QObject::connect(action, &QAction::triggered, menu, [run] { run(); });
        return action;
    };
    entry(QStringLiteral("Copy"), entries.copy, entries.hasSelection)->setShortcut(QKeySequence::Copy);
    entry(QStringLiteral("Select All"), entries.selectAll, entries.hasContent)
        ->setShortcut(QKeySequence::SelectAll);
    if (entries.save) {
        menu->addSeparator();
        entry(entries.saveText, entries.save, true);
    }
    if (!entries.extra.empty()) menu->addSeparator();
    for (const ExtraMenuEntry& extra : entries.extra) {
        if (!extra.choices.empty()) {
            // A submenu of values, the current one checked.
            QMenu* sub = menu->addMenu(extra.text);
            sub->setAccessibleName(extra.text);
            sub->setEnabled(!extra.enabled || extra.enabled());
            auto* group = new QActionGroup(sub);
            group->setExclusive(true);
            const int current = extra.current ? extra.current() : -1;
            for (std::size_t k = 0; k < extra.choices.size(); ++k) {
                QAction* value = sub->addAction(extra.choices[k]);
                value->setCheckable(true);
                value->setChecked(static_cast<int>(k) == current);
                group->addAction(value);
                if (extra.choose)
                    QObject::connect(value, &QAction::triggered, menu,
                                     [choose = extra.choose, k] { choose(static_cast<int>(k)); });
            }
            continue;
        }
        QAction* action = entry(extra.text, extra.run, static_cast<bool>(extra.run));
        if (!extra.shortcut.isEmpty())
            action->setShortcut(QKeySequence(extra.shortcut, QKeySequence::PortableText));
    }
    menu->popup(globalPos);
}

}  // namespace views
