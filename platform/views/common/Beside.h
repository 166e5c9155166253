// Where a window of our own opens beside another (the run's summary beside
// the main window): inside the screen's available area, next to the other
// window where there is room, otherwise where it covers the least of it.
// Rectangles are frames, decorations included, in the desktop's logical
// pixels. It only computes; it moves nothing.
#pragma once

#include <QRect>
#include <QSize>

namespace views {

// The frame for a window that would like to be `preferred` and can still be
// used at `least`, beside `other` inside `area`. On the side with the most
// room (right, below, left or above; in that order on a tie) that takes at
// least `least`, it is as large as that room and `preferred` allow, and
// touches `other` without covering it. Where no side has that room it is
// `least` cut to `area`, at the place beside `other` that covers least of
// it. Always inside `area`, even where `least` is not.
QRect PlaceBeside(const QRect& other, const QRect& area, QSize preferred, QSize least);

}  // namespace views
