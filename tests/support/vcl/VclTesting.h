// Helpers for tests of windows built on the window layer: one application
// object per test, and a watcher that sees and answers modal dialogs (message
// boxes, error boxes, forms shown modally) while the code under test waits in
// their loops.
//
//     vcl_testing::ModalDialogs dialogs;          // answers each box with OK
//     form->btnStart->Click();                    // shows a message box
//     ASSERT_EQ(dialogs.Seen().size(), 1u);
//     EXPECT_EQ(dialogs.Seen()[0].text, "Size / Timeout must be  a Number!");
//
// Nothing here changes what the program does: the boxes are the real ones,
// answered the way a user would, through their buttons, keys or close box.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <Qt>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vcl/Vcl.h"

class QObject;
class QWidget;

namespace vcl_testing {

// What a modal dialog showed as it opened.
struct Dialog {
    enum class Kind {
        Message,  // ShowMessage and other message boxes without the error icon
        Error,    // the standard handler's error box
        Form,     // a form shown with ShowModal, or any other modal window
    };
    Kind kind = Kind::Message;
    std::string title;
    // A box's text; for a form, the captions of its labels in creation
    // order, one a line.
    std::string text;
    // A message box's detailed text (behind its details button); else empty.
    std::string detail;
    // The part of `detail` a user sees without scrolling once the details
    // button is pressed: each line of the pane that shows whole, with the
    // text's own line breaks kept.
    std::string detailShown;
};

// An answer gets the dialog's window once it is showing and runs inside the
// dialog's own loop.
using Answer = std::function<void(QWidget* dialog)>;

// Clicks the button whose caption, without "&", is `caption` ("OK").
Answer PressButton(std::string caption);
// Sends a key to the widget that has the dialog's focus (Enter: the default
// button).
Answer PressKey(Qt::Key key);
// As a click on the window's close box.
Answer CloseWindow();
// The message box's default button (OK); for a form, its close box.
Answer Dismiss();
// Leaves the dialog open; a test that uses it must end the dialog itself.
Answer Ignore();
// Counts the paint events of the widgets it is installed on as an event
// filter.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Answers a file dialog with `path`, as typing the name and pressing Save;
// any other dialog fails the test and is closed.
Answer SaveTo(std::string path);

// Watches for modal dialogs while it lives. Each dialog that opens is
// recorded and answered: with the answers queued by Then(), in order, and
// with the fallback when none is queued.
class ModalDialogs {
public:
    explicit ModalDialogs(Answer fallback = Dismiss());
    ~ModalDialogs();
    ModalDialogs(const ModalDialogs&) = delete;
    ModalDialogs& operator=(const ModalDialogs&) = delete;

    // The answer for the next dialog that has none yet.
    ModalDialogs& Then(Answer answer);

    const std::vector<Dialog>& Seen() const;
    // Texts of the dialogs seen, in order.
    std::vector<std::string> Texts() const;

    // Runs the event loop until `count` dialogs have been seen or
    // `timeoutMs` has passed; false on time-out.
    bool WaitFor(std::size_t count, int timeoutMs = 5000);

private:
    class Watcher;
    std::unique_ptr<Watcher> watcher_;
};

// Answers the popup menu that opens next (a context menu) by choosing the
// item with this caption; returns at once. A menu opens without a loop of
// its own, so the choice comes from the event loop: WaitForPopupChoice runs
// it until every such answer has been given and the chosen entry has run
// (false when that takes longer than `timeoutMs`).
void ChooseFromNextPopup(std::string caption);
bool WaitForPopupChoice(int timeoutMs = 5000);

// Runs the event loop until `done` holds or `timeoutMs` passes.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// The text of all labels on a window, in the order they were made.
std::string LabelTexts(const QWidget* window);

// A fixture with a fresh TApplication for every test. Run the test binary
// with QT_QPA_PLATFORM=offscreen (the GUI option of vantrel_test sets it).
class VclTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Shows the form and waits until the desktop has made it the active
    // window, so that focus and accelerators work.
    static void ShowAndActivate(vcl::TForm* form);

    vcl::TApplication* app() const { return app_.get(); }

private:
    std::unique_ptr<vcl::TApplication> app_;
};

// A form of the main window's size with a report list of its six columns
// over a log, as the save and export tests need them; owned by `owner`.
struct ReportForm {
    vcl::TForm* form = nullptr;
    vcl::TListView* list = nullptr;
    vcl::TMemo* memo = nullptr;
};
ReportForm MakeReportForm(rtl::TComponent* owner);

}  // namespace vcl_testing
