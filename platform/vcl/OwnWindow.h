// What a window of the program's own, above the window layer, takes from
// it: the forms' font, its handlers called through the standard handler
// (platform/vcl/VclPrivate.h Guarded), so that what they raise is shown in
// the error box and never unwinds through Qt, and its place beside an
// echo's wait (platform/vcl/WaitGate.cpp).
#pragma once

#include <functional>

class QFont;
class QWidget;

namespace rtl {
class TObject;
}

namespace vcl {

// The font the program's forms have by default.
QFont FormsFont();
// Runs `handler` as an event of the window layer runs.
void RunGuarded(const std::function<void()>& handler);

// Whether the GUI thread waits inside the platform now (an echo waiting for
// its answer), and the queue that holds events meanwhile: `call` runs
// through the standard handler, in order with the input held, after the
// wait (at once when none runs). A `sender` that is a control ending waits
// (SetEndsWait, platform/vcl/WaitGate.h) ends it.
bool PlatformWaitRuns();
void HoldUntilWaitEnds(const rtl::TObject* sender, std::function<void()> call);
// The input to `window` (a top-level widget) and to the popups it opens
// reaches it during a wait too: its own controls act at once. It must touch
// nothing of the run; whatever it sets off that opens a dialog or calls the
// program goes through HoldUntilWaitEnds or an event of the window layer,
// and waits.
void LetInputThroughWaits(QWidget* window);

}  // namespace vcl
