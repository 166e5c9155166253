// The run's pacing choices in the report list's context menu: "Echoes at
// once" and "Interval", reached from the keyboard, each a submenu of its
// values with the current one checked, named for screen readers, and
// closed to changes while a run is under way.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "tests/frontend/KorvidFixture.h"

namespace {

using Texts = std::vector<std::string>;

struct Submenu {
    std::string title;
    std::string accessibleName;
    bool enabled = false;
    Texts values;
    std::string checked;
};

class PacingMenuTest : public KorvidTest {
protected:
    // Opens the list's menu with Shift+F10 and reads its submenus; with
    // `choose` set, picks that value of that submenu with the keyboard.
    std::vector<Submenu> ReadMenu(const std::string& chooseIn = {}, const std::string& value = {}) {
        std::vector<Submenu> subs;
        form->ListView1->SetFocus();
        QTest::keyClick(form->ListView1->Widget(), Qt::Key_F10, Qt::ShiftModifier);
        // The menu has no loop of its own: it is open once the key has been
        // handled.
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) {
            ADD_FAILURE() << "Shift+F10 opened no menu";
            return subs;
        }
        QAction* pick = nullptr;
        for (QAction* action : popup->actions()) {
            QMenu* sub = action->menu();
            if (!sub) continue;
            Submenu s{
                sub->title().toStdString(), sub->accessibleName().toStdString(), action->isEnabled(), {}, {}};
            for (QAction* v : sub->actions()) {
                s.values.push_back(v->text().toStdString());
                if (v->isChecked()) s.checked = v->text().toStdString();
                if (s.title == chooseIn && v->text().toStdString() == value) pick = v;
            }
            subs.push_back(s);
        }
        if (pick) {
            // As a user would: into the submenu, onto the value, Enter.
            QMenu* sub = qobject_cast<QMenu*>(pick->parent());
            popup->setActiveAction(sub->menuAction());
            QTest::keyClick(popup, Qt::Key_Right);
            sub->setActiveAction(pick);
            QTest::keyClick(sub, Qt::Key_Return);
        } else {
            popup->close();
        }
        return subs;
    }
};

TEST_F(PacingMenuTest, BothChoicesAreSubmenusWithTheCurrentValueChecked) {
    ShowAndActivate(form);
    const auto subs = ReadMenu();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].title, "Echoes at once");
    EXPECT_EQ(subs[0].accessibleName, "Echoes at once");
    EXPECT_EQ(subs[0].values, (Texts{"1", "4", "16", "64", "256"}));
    EXPECT_EQ(subs[0].checked, "1") << "one echo at a time, at every start";
    EXPECT_TRUE(subs[0].enabled);
    EXPECT_EQ(subs[1].title, "Interval");
    EXPECT_EQ(subs[1].accessibleName, "Interval");
    EXPECT_EQ(subs[1].values, (Texts{"none", "10 ms", "100 ms", "1 s"}));
    EXPECT_EQ(subs[1].checked, "none");
    EXPECT_TRUE(subs[1].enabled);
}

TEST_F(PacingMenuTest, TheKeyboardChoosesAValueAndTheMenuShowsIt) {
    ShowAndActivate(form);
    ReadMenu("Echoes at once", "64");
    EXPECT_EQ(form->EchoesAtOnce(), 64);
    ReadMenu("Interval", "10 ms");
    EXPECT_EQ(form->IntervalMs(), 10);
    const auto subs = ReadMenu();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].checked, "64");
    EXPECT_EQ(subs[1].checked, "10 ms");
}

TEST_F(PacingMenuTest, BothAreClosedWhileARunIsUnderWay) {
    ShowAndActivate(form);
    Range("10.0.0.1", "10.0.0.4", "-1");  // passes until Stop
    std::vector<Submenu> subs;
    // Opened between two echoes, as a user's click would be handled.
    QTimer::singleShot(50, [&] {
        subs = ReadMenu();
        QueueStop();
    });
    Start();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_FALSE(subs[0].enabled);
    EXPECT_FALSE(subs[1].enabled);
}

}  // namespace
