// The frame clock both views pace their repaints by: a view whose content
// changes all the time shows the change at the next frame of its display,
// not inside the call that made it.
#pragma once

class QWidget;

namespace views {

// Milliseconds between two frames of the display the widget is on (the
// primary screen's without one; 16 when the rate is unknown).
int FrameIntervalMs(const QWidget* widget);

}  // namespace views
