// What assistive technology is told about forms and hidden controls: a form
// is a frame, or a dialog when it has a dialog's border; a control that is
// not a window and lies wholly under a windowed sibling (which is always
// painted above it) is not shown, so it is not offered as visible either.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "platform/vcl/VclPrivate.h"
#include "platform/views/common/CallbackGuard.h"

namespace vcl {
namespace {

// A form, without the children that cannot be seen (a covered label).
class FormAccessibleWidget : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;

    // Guarded: a call of the bridge that throws (an allocation failing)
    // answers as a form without children, and the error is reported.
    int childCount() const override {
        return views::GuardedCallback(0, [&] { return static_cast<int>(Shown().size()); });
    }
    QAccessibleInterface* child(int index) const override {
        return views::GuardedCallback(static_cast<QAccessibleInterface*>(nullptr), [&] {
            const auto shown = Shown();
            return index >= 0 && index < static_cast<int>(shown.size())
                       ? shown[static_cast<std::size_t>(index)]
                       : nullptr;
        });
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return views::GuardedCallback(-1, [&] {
            const auto shown = Shown();
            const auto it = std::find(shown.begin(), shown.end(), child);
            return it == shown.end() ? -1 : static_cast<int>(it - shown.begin());
        });
    }

private:
    std::vector<QAccessibleInterface*> Shown() const {
        std::vector<QAccessibleInterface*> shown;
        const int n = QAccessibleWidget::childCount();
        for (int i = 0; i < n; ++i) {
            QAccessibleInterface* c = QAccessibleWidget::child(i);
            if (!c) continue;
            const auto* w = qobject_cast<const QWidget*>(c->object());
            if (w && w->isHidden() && ControlOf(w)) continue;
            shown.push_back(c);
        }
        return shown;
    }
};

QAccessibleInterface* FormAccessible(const QString&, QObject* object) {
    return views::GuardedCallback(
        static_cast<QAccessibleInterface*>(nullptr), [&]() -> QAccessibleInterface* {
            auto* widget = qobject_cast<QWidget*>(object);
            if (!widget || !widget->isWindow()) return nullptr;
            auto* form = dynamic_cast<TForm*>(ControlOf(widget));
            if (!form || form->Widget() != widget) return nullptr;
            const bool dialog = widget->windowType() == Qt::Dialog;
            // QAccessibleWidget names a window by its title.
            return new FormAccessibleWidget(widget, dialog ? QAccessible::Dialog : QAccessible::Window);
        });
}

}  // namespace

void Internals::InstallAccessibility(bool install) {
    // Qt forgets its factories with its application object: each
    // application installs it again.
    QAccessible::removeFactory(&FormAccessible);
    if (install) QAccessible::installFactory(&FormAccessible);
}

void Internals::HideCovered(TWinControl* parent) {
    if (!parent) return;
    for (TControl* c : parent->children_) {
        if (dynamic_cast<TWinControl*>(c) || !c->visible_) continue;
        const QRect place = c->widget_->geometry();
        bool covered = false;
        for (TControl* w : parent->children_) {
            if (w == c || !w->visible_ || !dynamic_cast<TWinControl*>(w)) continue;
            if (w->widget_->geometry().contains(place)) {
                covered = true;
                break;
            }
        }
        if (c->widget_->isHidden() != covered) c->widget_->setVisible(!covered);
    }
}

}  // namespace vcl
