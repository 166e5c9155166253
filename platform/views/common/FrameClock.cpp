/*
 * Turns a screen's refresh rate into whole milliseconds, the repaint interval building on the
 * frame interval.
 */
#include "platform/views/common/FrameClock.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace views {

int FrameIntervalMs(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const qreal rate = screen ? screen->refreshRate() : 60;
    // Truncated, so 60 Hz gives 16; above 1000 Hz the floor of 1 prevents a zero interval.
    return rate >= 1 ? std::max(1, static_cast<int>(1000 / rate)) : 16;
}

int RepaintIntervalMs(const QWidget* widget) {
    constexpr int kStreamMs = 40;
    // The longer wins: 40 at 60 Hz, 50 at 20 Hz.
    return std::max(kStreamMs, FrameIntervalMs(widget));
}

}  // namespace views
