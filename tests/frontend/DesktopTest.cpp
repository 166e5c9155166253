// The windows as assistive technology and the keyboard see them: a name for
// every control, Tab in the order of the form's tab orders, and every action
// within reach of the keyboard.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend/KorvidFixture.h"
#include "tests/support/Files.h"

namespace {

std::string AccessibleName(const QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string();
}

// Every control on a form, through the components the form owns.
std::vector<const vcl::TControl*> ControlsOf(const vcl::TForm* form) {
    std::vector<const vcl::TControl*> controls;
    for (int i = 0; i < form->ComponentCount(); ++i)
        if (const auto* control = dynamic_cast<const vcl::TControl*>(form->Components(i)))
            controls.push_back(control);
    return controls;
}

class DesktopTest : public KorvidTest {};

TEST_F(DesktopTest, EveryControlHasAnAccessibleName) {
    form->Show();
    const struct {
        const vcl::TControl* control;
        const char* name;
        const char* why;
    } named[] = {
        {form->edtFrom, "Start IP Address/ Host Name", "the label above it"},
        {form->edtTo, "Till End IP Address", "the check box above it, which enables it"},
        {form->edtTimeout, "Time out (ms)", "the label above it"},
        {form->edtSize, "Bytes To Send", "the label above it"},
        {form->edtTimes, "Repeat Count", "the label above it"},
        {form->chkEnd, "Till End IP Address", "its caption"},
        {form->btnStart, "Start", "its caption without the accelerator mark"},
        {form->btnStop, "Stop", "its caption"},
        {form->AboutButton, "About", "its caption"},
        {form->SpeedButton1, "Exit", "its caption"},
        {form->Label2, "Start IP Address/ Host Name", "a label is its caption"},
        {AboutBox->OKButton, "OK", "its caption"},
    };
    for (const auto& n : named) EXPECT_EQ(AccessibleName(n.control->Widget()), n.name) << n.why;
    EXPECT_EQ(AccessibleName(form->Widget()), "Vantrel Version 1.0");
    for (const vcl::TForm* f :
         {static_cast<const vcl::TForm*>(form), static_cast<const vcl::TForm*>(AboutBox)}) {
        for (const vcl::TControl* control : ControlsOf(f))
            EXPECT_FALSE(AccessibleName(control->Widget()).empty()) << control->Name() << " has no name";
    }
}

TEST_F(DesktopTest, EditsAreLabelledByTheirLabels) {
    form->Show();
    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(form->edtSize->Widget());
    ASSERT_NE(edit, nullptr);
    const auto labels = edit->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->object(), form->Label5->Widget());
}

// Screen readers announce a window by its role: the main window is a frame,
// the about box a dialog, a message box an alert titled with the program's
// name. The "Host" label under the button bar is never seen, so it is not
// offered as visible.
TEST_F(DesktopTest, WindowsHaveTheirRolesAndTheCoveredLabelIsNotShown) {
    form->Show();
    const auto role = [](const QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(w));
        return a ? a->role() : QAccessible::NoRole;
    };
    EXPECT_EQ(role(form->Widget()), QAccessible::Window) << "the main window is a frame";
    EXPECT_EQ(AccessibleName(form->Widget()), "Vantrel Version 1.0");
    EXPECT_EQ(role(AboutBox->Widget()), QAccessible::Dialog) << "the about box is a dialog";
    EXPECT_EQ(AccessibleName(AboutBox->Widget()), "About Vantrel Version 1.0");

    ASSERT_FALSE(app()->Title().empty()) << "boxes need the program's name as their title";
    std::vector<std::pair<QAccessible::Role, std::string>> boxes;
    vcl_testing::ModalDialogs dialogs([&](QWidget* box) {
        boxes.emplace_back(role(box), AccessibleName(box));
        vcl_testing::Dismiss()(box);
    });
    vcl::ShowMessage("Size / Timeout must be  a Number!");
    app()->HandleException(rtl::Exception("Integer overflow"));
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& [r, name] : boxes) {
        EXPECT_EQ(r, QAccessible::AlertMessage);
        EXPECT_EQ(name, app()->Title());
    }

    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(form->Label1->Widget());
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->state().invisible) << "the label under the button bar is offered as visible";
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form->Widget());
    for (int i = 0; i < window->childCount(); ++i)
        EXPECT_NE(window->child(i)->object(), form->Label1->Widget()) << "the covered label is in the tree";
    EXPECT_TRUE(form->Label1->Visible()) << "the control itself keeps its setting";
}

// The form's tab orders: the memo (0), the input panel (1, its edits 0 to 4
// and the check box 5), the button bar (2, which holds nothing the Tab key
// stops at) and the list (3). A disabled control is passed over.
TEST_F(DesktopTest, TabFollowsTheTabOrdersAndShiftTabGoesBack) {
    ShowAndActivate(form);
    const std::vector<const vcl::TWinControl*> whileEndIsOff = {
        form->edtFrom, form->edtTimeout, form->edtSize,     form->edtTimes,
        form->chkEnd,  form->ListView1,  form->DisplayMemo, form->edtFrom};
    const auto walk = [](const std::vector<const vcl::TWinControl*>& expected, bool back) {
        for (std::size_t i = 1; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), back ? Qt::Key_Backtab : Qt::Key_Tab,
                            back ? Qt::ShiftModifier : Qt::NoModifier);
            EXPECT_EQ(QApplication::focusWidget(), expected[i]->Widget())
                << "step " << i << ": expected " << expected[i]->Name() << ", focus is on a "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                : "null");
        }
    };
    ASSERT_EQ(QApplication::focusWidget(), form->edtFrom->Widget());
    walk(whileEndIsOff, false);
    walk({whileEndIsOff.rbegin(), whileEndIsOff.rend()}, true);

    form->chkEnd->SetChecked(true);  // enables the end field
    form->edtFrom->SetFocus();
    walk({form->edtFrom, form->edtTo, form->edtTimeout}, false);
}

TEST_F(DesktopTest, KeyboardReachesTheButtonsByTheirAccelerators) {
    ShowAndActivate(form);
    const struct {
        const vcl::TSpeedButton* button;
        const char* caption;
    } buttons[] = {{form->btnStart, "Star&t"},
                   {form->btnStop, "Sto&p"},
                   {form->AboutButton, "&About"},
                   {form->SpeedButton1, "E&xit"}};
    for (const auto& b : buttons) EXPECT_EQ(b.button->Caption(), b.caption);

    vcl_testing::ModalDialogs dialogs(vcl_testing::PressKey(Qt::Key_Return));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    ASSERT_EQ(dialogs.Seen().size(), 1u);
    EXPECT_EQ(dialogs.Seen()[0].title, "About Vantrel Version 1.0");
}

// A run over the simulated network, then both saves from the keyboard on
// the real window: what the files hold is what the list and the log show.
TEST_F(DesktopTest, ResultsOfARunSavedFromTheKeyboard) {
    net.SetHost("192.168.1.2", simnet::Host{true, 2, 128, 0, -1});
    Range("192.168.1.1", "192.168.1.3");
    Start();
    ASSERT_TRUE(Idle());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string csv = dir.filePath("sweep.csv").toStdString();
    const std::string log = dir.filePath("sweep.txt").toStdString();
    ShowAndActivate(form);
    vcl_testing::ModalDialogs dialogs;

    form->ListView1->SetFocus();
    dialogs.Then(vcl_testing::SaveTo(csv));
    vcl_testing::ChooseFromNextPopup("Save as CSV\u2026");
    QTest::keyClick(form->ListView1->Widget(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    EXPECT_EQ(ReadFile(csv),
              "IP Address,Round Trip Time(mSec),Time To Live,Type,Status,Reply Data Size\r\n"
              "192.168.1.1,*,*,*,ERROR: Request timed out,*\r\n"
              "192.168.1.2,2,128,Type (0),Received,64\r\n"
              "192.168.1.3,*,*,*,ERROR: Request timed out,*\r\n");

    form->DisplayMemo->SetFocus();
    dialogs.Then(vcl_testing::SaveTo(log));
    vcl_testing::ChooseFromNextPopup("Save Log\u2026");
    QTest::keyClick(form->DisplayMemo->Widget(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(vcl_testing::WaitForPopupChoice());
    std::string lines;
    for (const std::string& line : Lines()) lines += line + "\n";
    ASSERT_EQ(Lines().size(), 12u);
    EXPECT_EQ(ReadFile(log), lines);
    EXPECT_EQ(ReadFile(log).substr(0, 145),
              "Sending 64 bytes to 192.168.1.1, ERROR: Request timed out\n"
              "Statistics for 192.168.1.1\n"
              "64 Bytes Transmitted, 0 bytes received , 100 % Packet Loss\n\n");
    EXPECT_EQ(dialogs.Seen().size(), 2u);
}

// Run at scale 1 and, by a second ctest entry, with QT_SCALE_FACTOR=2.
TEST_F(DesktopTest, GlyphsAndWindowAreDrawnForTheScreensScale) {
    ShowAndActivate(form);
    const qreal ratio = form->Widget()->devicePixelRatioF();
    if (qgetenv("QT_SCALE_FACTOR") == "2") {
        EXPECT_EQ(ratio, 2.0);
    }
    for (const vcl::TSpeedButton* button :
         {form->btnStart, form->btnStop, form->AboutButton, form->SpeedButton1}) {
        const auto* tool = qobject_cast<const QToolButton*>(button->Widget());
        ASSERT_NE(tool, nullptr);
        const QSize size = tool->iconSize();
        // An image of its own for twice the size, not the small one enlarged.
        EXPECT_TRUE(tool->icon().availableSizes().contains(size * 2)) << button->Name();
        EXPECT_EQ(tool->icon().pixmap(size, ratio).size(), size * ratio) << button->Name();
    }
    const QPixmap shot = form->Widget()->grab();
    EXPECT_EQ(shot.size(), form->Widget()->size() * ratio);
}

}  // namespace
