// What a window of the program's own, above the window layer, takes from
// it: the forms' font, and its handlers called through the standard handler
// (platform/vcl/VclPrivate.h Guarded), so that what they raise is shown in
// the error box and never unwinds through Qt.
#pragma once

#include <functional>

class QFont;

namespace vcl {

// The font the program's forms have by default.
QFont FormsFont();
// Runs `handler` as an event of the window layer runs.
void RunGuarded(const std::function<void()>& handler);

}  // namespace vcl
