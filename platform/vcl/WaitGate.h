// Keeping the windows alive while the GUI thread waits inside the platform
// (an echo waiting for its answer), without running any handler meanwhile.
//
// While such a wait runs, the toolkit's loop goes on in a restricted form:
// painting, exposes, resizes and layout, the window manager's messages and
// the accessibility bus are served as usual. Input (mouse, keys, wheel,
// touch, context menus, shortcuts, the close box) and everything else that
// would reach a handler of the program (the platform queue's posted
// messages, OnResize, OnActivate) are held, in order, and handed on by the
// next pass of the message loop (ProcessMessages, HandleMessage), as if they
// had waited in the queue. Handlers set off any other way meanwhile (a
// queued call, a screen reader pressing a button, a button's delayed click,
// a shortcut) are held by Fire (platform/vcl/Vcl.h) the same way. Two kinds
// of window take their input at once: a window that touches nothing of the
// run and says so (LetInputThroughWaits, platform/vcl/VclPrivate.h: the
// run's summary), and popups (the context menus), which would otherwise
// seem frozen while they hold the pointer; what either sets off that calls
// the program or opens a dialog is still held. The wait itself looks to its
// caller like one blocking call.
#pragma once

#include <functional>

namespace vcl {

class TControl;

// A click on `control` (a button), or for a form its close box, ends a
// platform wait under way at once: the wait returns as if its time had run
// out, and the click itself is handled after it, in order with the rest of
// the input held meanwhile.
void SetEndsWait(TControl* control, bool ends = true);

namespace waitgate {

// The application object sets the gate up on its thread and takes it down.
void Install();
void Uninstall();

// Whether a platform wait is running on this thread now.
bool Active();
// During a wait: queues `call` to run, in order with the input held, once
// the wait is over, and returns true; at most one call per owner and kind
// waits (a second is dropped). Outside a wait: false, and nothing happens.
bool Defer(const void* owner, int kind, std::function<void()> call);
// Drops the calls queued for `owner` (it is going away).
void Forget(const void* owner);
// Whether anything held waits to be handed on.
bool Pending();
// Hands on what was held, in order. Does nothing during a wait.
void Replay();

// Counts kept for tests and benchmarks: waits run through the loop, waits
// ended early, and events held.
struct Counts {
    long long waits = 0;
    long long cancelled = 0;
    long long held = 0;
};
Counts Statistics();

}  // namespace waitgate
}  // namespace vcl
