// A key combination of a form: while the form is the active window it fires
// OnExecute, whichever of its controls has the focus (a control that takes
// the same keys for itself, as an edit takes Ctrl+C, keeps them).
#pragma once

#include <string_view>

#include "platform/vcl/Vcl.h"

class QShortcut;

namespace vcl {

class TShortCut : public TComponent {
public:
    // `keys` as Qt writes them in English: "Ctrl+I", "F9". Raises
    // rtl::Exception for a text that names no key.
    TShortCut(TComponent* owner, TForm* form, std::string_view keys);
    ~TShortCut() override;

    TNotifyEvent OnExecute;

private:
    QShortcut* shortcut_;  // a child of the form's widget
};

}  // namespace vcl
