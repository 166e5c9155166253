// Where the summary opens beside the main window, on the screens users
// have: the frame stays inside the available area, next to the main window
// where there is room, and covers the least of it where there is none.
#include <gtest/gtest.h>

#include "platform/views/common/Beside.h"

namespace {

using views::PlaceBeside;

long long Covered(const QRect& a, const QRect& b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : static_cast<long long>(both.width()) * both.height();
}

TEST(PlaceBeside, StaysInsideTheAreaNextToTheOtherWindowOrCoversItLeast) {
    const QSize preferred(1000, 560);
    const QSize least(640, 240);
    const struct {
        const char* screen;
        QRect other;
        QRect area;
        QRect place;
    } cases[] = {
        {"2560x1440: the full size to the right of a centred main window", QRect(990, 530, 567, 380),
         QRect(0, 0, 2560, 1440), QRect(1557, 530, 1000, 560)},
        {"2560x1440, less room to the right than it likes: as wide as the room", QRect(996, 530, 567, 380),
         QRect(0, 0, 2560, 1440), QRect(1563, 530, 997, 560)},
        {"1280x1024 with a panel: no room at the sides; below has the most, as wide as it likes",
         QRect(356, 300, 567, 380), QRect(0, 0, 1280, 992), QRect(280, 680, 1000, 312)},
        {"the same with more room above", QRect(356, 320, 567, 380), QRect(0, 0, 1280, 992),
         QRect(280, 0, 1000, 320)},
        {"1920x1080, a tall main window at the right edge: to its left", QRect(1350, 100, 567, 700),
         QRect(0, 0, 1920, 1080), QRect(350, 100, 1000, 560)},
        {"1920x1080, main window at the bottom left: to its right, pushed up inside", QRect(0, 800, 567, 380),
         QRect(0, 0, 1920, 1080), QRect(567, 520, 1000, 560)},
        {"the area starts past a left panel: below, inside it", QRect(400, 100, 567, 380),
         QRect(64, 0, 1216, 1024), QRect(280, 480, 1000, 544)},
        {"scale 2 on 1280x1024 (640x512): no side has room; as small as it can be, covering least",
         QRect(36, 66, 567, 380), QRect(0, 0, 640, 512), QRect(0, 272, 640, 240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        const QRect place = PlaceBeside(c.other, c.area, preferred, least);
        EXPECT_EQ(place, c.place);
        EXPECT_TRUE(c.area.contains(place));
    }
}

// Where no side has the room, the whole window goes where it covers least of
// the other one: here above, which leaves most of a low window in sight.
TEST(PlaceBeside, WithoutRoomOnAnySideCoversTheLeast) {
    const QRect other(100, 400, 600, 150);
    const QRect area(0, 0, 800, 600);
    const QRect place = PlaceBeside(other, area, QSize(700, 500), QSize(700, 500));
    EXPECT_TRUE(area.contains(place));
    for (const QRect& elsewhere : {QRect(100, 100, 700, 500), QRect(0, 0, 700, 500), QRect(100, 0, 700, 500)})
        EXPECT_LE(Covered(place, other), Covered(elsewhere, other));
    EXPECT_EQ(place, QRect(100, 0, 700, 500));
}

}  // namespace
