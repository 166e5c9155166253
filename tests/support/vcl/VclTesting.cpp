/*
 * Answers modal dialogs and popup menus from inside the Qt event loop while the code under test
 * waits there, and records what each answered dialog showed. An application-wide event filter
 * notices a modal window, a zero timer postpones the response until the dialog's loop runs, and
 * the response then records the dialog and calls a queued answer or the fallback. Popup choices
 * are polled by a timer and counted in a shared counter. The waiting functions go through
 * PumpUntil. An application object has to exist first, which the fixture's SetUp provides.
 */
#include "tests/support/vcl/VclTesting.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QThread>
#include <QTimer>

#include <utility>

namespace vcl_testing {

namespace {

QString WithoutMnemonic(QString text) {
    // "&&" is a literal ampersand, a single "&" marks the accelerator.
    text.replace(QLatin1String("&&"), QChar(0x1));
    // The doubled ampersands are parked as U+0001 so that this removal spares them: "Save &&
    // &Quit" ends as "Save & Quit".
    text.remove(QLatin1Char('&'));
    text.replace(QChar(0x1), QLatin1Char('&'));
    return text;
}

std::string ToStd(const QString& text) { return text.toStdString(); }

}  // namespace

// ---------------------------------------------------------------- answers

Answer PressButton(std::string caption) {
    return [caption = QString::fromStdString(caption)](QWidget* dialog) {
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && WithoutMnemonic(b->text()) == caption) {
                b->click();
                // Stop here, since the click may have ended the dialog and the remaining buttons
                // need no look.
                return;
            }
        }
        ADD_FAILURE() << "no button \"" << caption.toStdString() << "\" on the dialog \""
                      << dialog->windowTitle().toStdString() << "\"";
        dialog->close();  // do not leave the test hanging in the dialog's loop
    };
}

Answer PressKey(Qt::Key key) {
    return [key](QWidget* dialog) {
        // A key the focused widget does not use travels up to its parents, which is how Enter
        // reaches the dialog's default button.
        QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
        QTest::keyClick(target, key);
    };
}

Answer CloseWindow() {
    return [](QWidget* dialog) { dialog->close(); };
}

Answer Dismiss() {
    return [](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            // The default button is preferred, then OK, then the first button. A box without
            // buttons, like a window that is no message box, is closed instead.
            QAbstractButton* button = box->defaultButton();
            if (!button) button = box->button(QMessageBox::Ok);
            if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
            if (button) {
                button->click();
                return;
            }
        }
        dialog->close();
    };
}

Answer Ignore() {
    return [](QWidget*) {};
}

Answer SaveTo(std::string path) {
    return [path](QWidget* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (!files) {
            ADD_FAILURE() << "expected a file dialog, got \"" << dialog->windowTitle().toStdString() << "\"";
            dialog->close();
            return;
        }
        files->selectFile(QString::fromStdString(path));
        // Called by name because accept is protected in QFileDialog.
        QMetaObject::invokeMethod(files, "accept");
    };
}

// ---------------------------------------------------------------- watcher

// Sees every window being shown. A modal one is answered from a zero timer,
// which runs inside the dialog's own loop once it is up.
// Presses a message box's details button as a user would and returns the
// lines of the details pane that show whole without scrolling.
QString DetailShown(QMessageBox* box) {
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text().startsWith(QLatin1String("Show Details"))) button->click();
    }
    // Lets the opened pane be laid out before its geometry is read.
    QCoreApplication::processEvents();
    auto* edit = box->findChild<QTextEdit*>();
    if (!edit || !edit->isVisible()) return {};
    const QTextDocument* document = edit->document();
    // Both limits are in document coordinates. With scroll 0 and a viewport 100 high, a line from
    // 80 to 96 counts as shown and one from 90 to 106 does not.
    const qreal top = edit->verticalScrollBar()->value();
    const qreal bottom = top + edit->viewport()->height();
    QString shown;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const qreal y = document->documentLayout()->blockBoundingRect(block).top();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (y + line.y() >= top && y + line.y() + line.height() <= bottom)
                shown += block.text().mid(line.textStart(), line.textLength());
        }
        // Added even for a block with no visible line, so breaks match the text's blocks; wrapped
        // lines of one block join without a break.
        shown += QLatin1Char('\n');
    }
    return shown;
}

class ModalDialogs::Watcher : public QObject {
public:
    // The filter sits on qApp, so the application object must exist before the watcher and outlive
    // it.
    explicit Watcher(Answer fallback) : fallback_(std::move(fallback)) { qApp->installEventFilter(this); }
    ~Watcher() override { qApp->removeEventFilter(this); }

    std::deque<Answer> queued;
    std::vector<Dialog> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (w->isWindow() && w->isModal()) {
                // The show event arrives before the dialog's loop runs, so answering here would be
                // too early. The QPointer turns null if the window is deleted meanwhile, and
                // passing this as context cancels the call if the watcher goes first.
                QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(w)] { Respond(window); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Respond(const QPointer<QWidget>& window) {
        // A window that has gone or been hidden is not recorded and uses up no queued answer.
        if (!window || !window->isVisible()) return;
        Dialog d;
        d.title = ToStd(window->windowTitle());
        if (auto* box = qobject_cast<QMessageBox*>(window.data())) {
            d.kind = box->icon() == QMessageBox::Critical ? Dialog::Kind::Error : Dialog::Kind::Message;
            d.text = ToStd(box->text());
            d.detail = ToStd(box->detailedText());
            // This presses the real button, so the answer later gets the box with its details
            // open.
            if (!box->detailedText().isEmpty()) d.detailShown = ToStd(DetailShown(box));
        } else {
            d.kind = Dialog::Kind::Form;
            d.text = LabelTexts(window);
        }
        // Recorded before answering, because the answer may open another dialog whose Respond runs
        // nested inside this one; the order of seen stays the order of opening.
        seen.push_back(std::move(d));
        Answer answer = fallback_;
        if (!queued.empty()) {
            // Taken off the queue before it is called, so a nested dialog gets the next answer and
            // not this one again.
            answer = std::move(queued.front());
            queued.pop_front();
        }
        answer(window);
    }

    Answer fallback_;
};

ModalDialogs::ModalDialogs(Answer fallback) : watcher_(std::make_unique<Watcher>(std::move(fallback))) {}
ModalDialogs::~ModalDialogs() = default;

ModalDialogs& ModalDialogs::Then(Answer answer) {
    watcher_->queued.push_back(std::move(answer));
    return *this;
}

const std::vector<Dialog>& ModalDialogs::Seen() const { return watcher_->seen; }

std::vector<std::string> ModalDialogs::Texts() const {
    std::vector<std::string> texts;
    for (const Dialog& d : watcher_->seen) texts.push_back(d.text);
    return texts;
}

// The count runs from the watcher's creation, not from this call: after two dialogs, WaitFor(3)
// waits for one more.
bool ModalDialogs::WaitFor(std::size_t count, int timeoutMs) {
    return PumpUntil([this, count] { return watcher_->seen.size() >= count; }, timeoutMs);
}

// ---------------------------------------------------------------- helpers

namespace {
int g_choicesPending = 0;  // ChooseFromNextPopup calls not yet answered
}  // namespace

void ChooseFromNextPopup(std::string caption) {
    // Raised before any menu opens, so a WaitForPopupChoice that follows directly has something to
    // wait for.
    ++g_choicesPending;
    auto* timer = new QTimer(qApp);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, clock, caption = QString::fromStdString(caption)] {
                         // Frees the clock, so each path below calls it once and leaves without
                         // touching the clock again.
                         auto finish = [timer, clock] {
                             --g_choicesPending;
                             timer->stop();
                             timer->deleteLater();
                             delete clock;
                         };
                         auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                         if (!menu) {
                             // Until a menu appears, each tick returns and the next one looks
                             // again 5 ms later; after 5 seconds the test fails but the pending
                             // count is still settled.
                             if (clock->elapsed() > 5000) {
                                 ADD_FAILURE() << "no popup menu opened";
                                 finish();
                             }
                             return;
                         }
                         for (QAction* action : menu->actions()) {
                             if (WithoutMnemonic(action->text()) == caption) {
                                 // Return triggers the menu's active item, so the item has to be
                                 // made active first.
                                 menu->setActiveAction(action);
                                 QTest::keyClick(menu, Qt::Key_Return);
                                 finish();
                                 return;
                             }
                         }
                         ADD_FAILURE() << "no item \"" << caption.toStdString() << "\" in the popup menu";
                         // A menu left open would be taken for the next popup by a later call.
                         menu->close();
                         finish();
                     });
    timer->start(5);
}

bool WaitForPopupChoice(int timeoutMs) {
    return PumpUntil([] { return g_choicesPending == 0; }, timeoutMs);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the time, so one that already holds succeeds even with a
    // timeout of 0. The time is checked only between pumps, so a modal loop entered while pumping
    // can outlast it.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        if (vcl::Application)
            vcl::Application->ProcessMessages();
        else
            QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

std::string LabelTexts(const QWidget* window) {
    std::string text;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        // The separator depends on the text so far: labels "", "A", "", "B" give "A", an empty
        // line and "B", with no empty line in front.
        if (!text.empty()) text += '\n';
        text += ToStd(label->text());
    }
    return text;
}

// ---------------------------------------------------------------- fixture

void VclTest::SetUp() {
    // Static because Qt needs argc and argv to stay valid as long as the application object lives.
    static int argc = 1;
    static char name[] = "vcl_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<vcl::TApplication>(argc, argv);
}

// Destroyed here so that the next SetUp can make its own; Qt allows one application object at a
// time.
void VclTest::TearDown() { app_.reset(); }

void VclTest::ShowAndActivate(vcl::TForm* form) {
    form->Show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form->Widget())) << "the form never became active";
}

ReportForm MakeReportForm(rtl::TComponent* owner) {
    ReportForm r;
    r.form = new vcl::TForm(owner);
    r.form->SetClientWidth(560);
    r.form->SetClientHeight(328);
    r.list = new vcl::TListView(r.form);
    r.list->SetParent(r.form);
    r.list->SetBounds(0, 0, 560, 120);
    r.list->SetViewStyle(vcl::TViewStyle::vsReport);
    for (const char* caption :
         {"IP Address", "Round Trip Time(mSec)", "Time To Live", "Type", "Status", "Reply Data Size"})
        r.list->AddColumn(caption, 80);
    r.memo = new vcl::TMemo(r.form);
    r.memo->SetParent(r.form);
    // Starts where the list ends: 120 + 208 fills the client height of 328.
    r.memo->SetBounds(0, 120, 560, 208);
    return r;
}

}  // namespace vcl_testing
