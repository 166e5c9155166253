// The summary window as it opens on the screen the test runs on (ctest runs
// it on several: see CMakeLists.txt): beside the main window inside the
// screen's available area, never over it where there is room beside it,
// sized to fit; the main window keeps the focus; a frame to assistive
// technology, like the main window.
#include <QAccessible>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "results/window/SummaryWindow.h"
#include "tests/frontend/KorvidFixture.h"

namespace {

class PlaceTest : public KorvidTest {};

TEST_F(PlaceTest, SummaryOpensBesideTheMainWindowInsideTheScreenAndLeavesItTheFocus) {
    ShowAndActivate(form);
    QWidget* main = form->Widget();
    QTest::keyClick(main->windowHandle(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_NE(form->SummaryWindow(), nullptr);
    QWidget* summary = form->SummaryWindow()->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(summary));

    const QRect area = main->screen()->availableGeometry();
    const QRect mainFrame = main->frameGeometry();
    const QRect frame = summary->frameGeometry();
    const auto text = [](const QRect& r) {
        return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    };
    SCOPED_TRACE(QStringLiteral("area %1, scale %2, main window %3, summary %4")
                     .arg(text(area))
                     .arg(main->devicePixelRatioF())
                     .arg(text(mainFrame))
                     .arg(text(frame))
                     .toStdString());
    EXPECT_TRUE(area.contains(frame)) << "off the screen";
    EXPECT_LE(summary->width(), 1000);
    EXPECT_LE(summary->height(), 540);
    // Where a side of the main window has room for the summary's controls,
    // it opens there and covers nothing of it.
    const QSize least = summary->minimumSizeHint() + (frame.size() - summary->size());
    const bool room = area.right() - mainFrame.right() >= least.width() ||
                      mainFrame.left() - area.left() >= least.width() ||
                      area.bottom() - mainFrame.bottom() >= least.height() ||
                      mainFrame.top() - area.top() >= least.height();
    if (room) {
        EXPECT_FALSE(frame.intersects(mainFrame)) << "over the main window";
    }
    EXPECT_EQ(QApplication::activeWindow(), main) << "the main window lost the focus";

    // The user moves to it: its table has the focus.
    summary->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(summary));
    ASSERT_NE(summary->focusWidget(), nullptr);
    EXPECT_EQ(summary->focusWidget()->accessibleName().toStdString(), "Addresses");

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(summary);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window) << "not a frame";
    EXPECT_EQ(window->text(QAccessible::Name).toStdString(), "Summary of the Run - Vantrel");

    // Closed and opened again, it opens beside the main window again.
    form->SummaryWindow()->Close();
    ShowAndActivate(form);
    QTest::keyClick(main->windowHandle(), Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(summary));
    EXPECT_EQ(summary->frameGeometry(), frame);
    EXPECT_EQ(QApplication::activeWindow(), main);
}

}  // namespace
