#include "platform/views/common/Beside.h"

#include <algorithm>
#include <array>

namespace views {

namespace {

long long Area(const QRect& r) { return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height(); }

// `start` moved so that `length` from it stays inside [low, low + room).
int Fit(int start, int length, int low, int room) {
    return std::max(low, std::min(start, low + room - length));
}

enum Side { kRight, kBelow, kLeft, kAbove };

// A window `size` on `side` of `other`, pushed inside `area`.
QRect On(Side side, const QRect& other, const QRect& area, QSize size) {
    int x = 0;
    int y = 0;
    switch (side) {
        case kRight: x = other.x() + other.width(); break;
        case kLeft: x = other.x() - size.width(); break;
        case kBelow: y = other.y() + other.height(); break;
        case kAbove: y = other.y() - size.height(); break;
    }
    if (side == kRight || side == kLeft)
        y = other.y();
    else
        x = other.x();
    return {Fit(x, size.width(), area.x(), area.width()), Fit(y, size.height(), area.y(), area.height()),
            size.width(), size.height()};
}

}  // namespace

QRect PlaceBeside(const QRect& other, const QRect& area, QSize preferred, QSize least) {
    const QSize most(std::min(preferred.width(), area.width()), std::min(preferred.height(), area.height()));
    const QSize fewest(std::min(least.width(), most.width()), std::min(least.height(), most.height()));
    constexpr std::array<Side, 4> kSides{kRight, kBelow, kLeft, kAbove};

    // The room on each side, between `other` and the area's edge.
    const auto room = [&](Side side) {
        switch (side) {
            case kRight: return area.x() + area.width() - (other.x() + other.width());
            case kLeft: return other.x() - area.x();
            case kBelow: return area.y() + area.height() - (other.y() + other.height());
            case kAbove: return other.y() - area.y();
        }
        return 0;
    };
    QRect best;
    for (const Side side : kSides) {
        QSize size = most;
        if (side == kRight || side == kLeft)
            size.setWidth(std::min(size.width(), room(side)));
        else
            size.setHeight(std::min(size.height(), room(side)));
        if (size.width() < fewest.width() || size.height() < fewest.height()) continue;
        const QRect place = On(side, other, area, size);
        if (Area(place) > Area(best)) best = place;
    }
    if (!best.isNull()) return best;

    // No side has the room: the window at the least it can be used at,
    // where it covers least.
    long long covered = -1;
    for (const Side side : kSides) {
        const QRect place = On(side, other, area, fewest);
        const long long c = Area(place.intersected(other));
        if (covered < 0 || c < covered) {
            covered = c;
            best = place;
        }
    }
    return best;
}

}  // namespace views
