// The clock both views pace their repaints by: a view whose content changes
// all the time shows the change at its next repaint, not inside the call
// that made it.
#pragma once

class QWidget;

namespace views {

// Milliseconds between two frames of the display the widget is on (the
// primary screen's without one; 16 when the rate is unknown).
int FrameIntervalMs(const QWidget* widget);

// Milliseconds between two repaints of a view whose content changes: a run
// adds a row and four lines an echo, thousands of them a second, and one
// repaint costs as much as several echoes, while the eye reads no faster
// than some twenty changes a second. So changes show 25 times a second
// (every 40 ms), or at every frame of a display slower than that. Input
// (scrolling, selecting) repaints at once as before.
int RepaintIntervalMs(const QWidget* widget);

}  // namespace views
