#include "platform/vcl/ShortCut.h"

#include <QKeySequence>
#include <QShortcut>

#include "platform/rtl/SysUtils.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {

TShortCut::TShortCut(TComponent* owner, TForm* form, std::string_view keys) : TComponent(owner) {
    const QKeySequence sequence(ToQString(keys), QKeySequence::PortableText);
    // A modifier alone ("Alt+Shift") is read as a key too, but no one can
    // press it as a shortcut.
    const Qt::Key key = sequence.isEmpty() ? Qt::Key_unknown : sequence[0].key();
    if (key == Qt::Key_unknown || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Meta || key == Qt::Key_AltGr)
        throw rtl::Exception("Not a key combination: " + std::string(keys));
    shortcut_ = new QShortcut(sequence, form->Widget());
    shortcut_->setContext(Qt::WindowShortcut);
    shortcut_->setAutoRepeat(false);
    // The key reaches the shortcut and not a window, so the wait gate does
    // not see it as input: the event is held, as any other, during a wait.
    QObject::connect(shortcut_, &QShortcut::activated, shortcut_, [this] { Guarded(OnExecute, this); });
}

// The form's widget outlives its components (they go first as it is
// destroyed), so the shortcut is still there to remove.
TShortCut::~TShortCut() { delete shortcut_; }

}  // namespace vcl
