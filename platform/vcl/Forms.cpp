// Forms on Qt Widgets: the frame model of their outer size, showing,
// closing and modal loops, and the top-level window that takes the close
// box and the Enter key.
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/rtl/SysUtils.h"
#include "platform/user/User.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"
#include "platform/vcl/WaitGate.h"
#include "platform/views/common/Beside.h"

namespace vcl {

namespace {

// The outer size of a form is its client size plus a fixed frame, whatever
// the desktop draws around it: a 4-pixel border and a 19-pixel caption bar.
// The forms give their sizes as outer sizes, so their client areas come out
// the same on every desktop.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 27;

}  // namespace

void Internals::SetFormBounds(TForm* form, int left, int top, int clientWidth, int clientHeight) {
    QWidget* w = form->widget_;
    if (form->borderStyle_ == TFormBorderStyle::bsDialog) {
        w->setFixedSize(clientWidth, clientHeight);
    } else if (form->resizeDepth_ > 0) {
        // Enlarging the form from inside its resize handler enforces a
        // lower limit: tell the desktop, so dragging stops there instead of
        // fighting the handler.
        if (clientWidth > w->width()) w->setMinimumWidth(std::max(w->minimumWidth(), clientWidth));
        if (clientHeight > w->height()) w->setMinimumHeight(std::max(w->minimumHeight(), clientHeight));
    } else {
        // Code outside the handler may go below such a limit.
        if (clientWidth < w->minimumWidth()) w->setMinimumWidth(clientWidth);
        if (clientHeight < w->minimumHeight()) w->setMinimumHeight(clientHeight);
    }
    if (w->pos() != QPoint(left, top)) w->move(left, top);
    w->resize(clientWidth, clientHeight);
}

void Internals::ForgetControl(TForm* form, const TControl* control) {
    if (form->activeControl_ == control) form->activeControl_ = nullptr;
}

void Internals::FormCloseBox(TForm* form) {
    Guarded([form] { form->Close(); });
}

void Internals::FormActivated(TForm* form) {
    if (waitgate::Defer(form, 1, [form] { Guarded(form->OnActivate, form); })) return;
    Guarded(form->OnActivate, form);
}

bool Internals::FormEnter(TForm* form) {
    TButton* found = nullptr;
    auto search = [&found](auto& self, TWinControl* parent) -> void {
        for (TControl* c : parent->children_) {
            if (found) return;
            if (auto* b = dynamic_cast<TButton*>(c)) {
                if (b->Default() && b->Widget()->isEnabled() && b->Widget()->isVisible()) found = b;
            } else if (auto* w = dynamic_cast<TWinControl*>(c)) {
                self(self, w);
            }
        }
    };
    search(search, form);
    if (!found) return false;
    found->Click();
    return true;
}

void Internals::ButtonClicked(TButton* button) {
    if (TForm* form = ParentForm(button)) form->SetModalResult(button->ModalResult());
    Guarded(button->OnClick, button);
}

// ---------------------------------------------------------------- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner, new FormWidget(this)) {
    frameWidth_ = kFrameWidth;
    frameHeight_ = kFrameHeight;
    Widget()->setWindowFlags(Qt::Window);
    Widget()->setFont(ToQFont(Font()));
    SetBounds(0, 0, 320 + kFrameWidth, 240 + kFrameHeight);
}

TForm::~TForm() {
    static_cast<FormWidget*>(Widget())->Detach();
    waitgate::Forget(this);
    Internals::ForgetForm(this);
    if (modalLoop_) modalLoop_->quit();
    // The controls go first, while the form they sit on is still whole.
    DestroyComponents();
}

std::string TForm::Caption() const { return ToStd(Widget()->windowTitle()); }
void TForm::SetCaption(std::string_view caption) { Widget()->setWindowTitle(ToQString(caption)); }

void TForm::SetClientWidth(int v) { SetBounds(Left(), Top(), v + kFrameWidth, Height()); }
void TForm::SetClientHeight(int v) { SetBounds(Left(), Top(), Width(), v + kFrameHeight); }

void TForm::SetPosition(TPosition position) { position_ = position; }

void TForm::SetBorderStyle(TFormBorderStyle style) {
    QWidget* w = Widget();
    const bool shown = w->isVisible();
    borderStyle_ = style;
    if (style == TFormBorderStyle::bsDialog) {
        w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        w->setFixedSize(w->size());
    } else {
        w->setWindowFlags(Qt::Window);
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (shown) w->show();  // new window flags hide the window
}

void TForm::SetActiveControl(TWinControl* control) {
    activeControl_ = control;
    if (control && Widget()->isVisible()) control->SetFocus();
}

TWinControl* TForm::ActiveControl() const {
    // While the form is active the focus tells; otherwise the one set last.
    if (Widget()->isActiveWindow()) {
        for (QWidget* w = QApplication::focusWidget(); w && w != Widget(); w = w->parentWidget()) {
            if (auto* c = dynamic_cast<TWinControl*>(ControlOf(w)); c && ParentForm(c) == this) return c;
        }
    }
    return activeControl_;
}

void TForm::SetIcon(const std::string& resourcePath) {
    const QString path = ToQString(resourcePath);
    QImageReader reader(path);
    if (!reader.canRead()) throw rtl::Exception("Cannot read the icon " + resourcePath);
    Widget()->setWindowIcon(QIcon(path));
}

void TForm::Show() {
    if (!shownOnce_) {
        // The window gets its size as it opens: the resize handler lays it
        // out before the first paint.
        shownOnce_ = true;
        Internals::FirstShow(this);
    }
    QWidget* w = Widget();
    if (position_ == TPosition::poScreenCenter) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            w->move(area.x() + (area.width() - Width()) / 2, area.y() + (area.height() - Height()) / 2);
        }
    }
    visible_ = true;
    w->show();
    w->raise();
    w->activateWindow();
    if (activeControl_) activeControl_->SetFocus();
}

void TForm::ShowBeside(const TForm& other) {
    const QWidget* o = other.Widget();
    if (const QScreen* screen = shownOnce_ ? nullptr : o->screen()) {
        // The frames as the desktop draws them, this one's decorations taken
        // to be the other's (it has none before it is first shown).
        const QSize decorations = o->frameGeometry().size() - o->geometry().size();
        const QSize wanted = Widget()->size() + decorations;
        const QRect place = views::PlaceBeside(o->frameGeometry(), screen->availableGeometry(), wanted,
                                               wanted.boundedTo(QSize(320, 240)));
        const QSize inside = (place.size() - decorations).expandedTo(QSize(1, 1));
        // The outer size in the forms' frame model.
        SetBounds(place.x(), place.y(), inside.width() + Width() - Widget()->width(),
                  inside.height() + Height() - Widget()->height());
    }
    Show();
}

void TForm::Close() {
    if (modalLoop_) {
        // OnClose runs as the modal loop ends.
        SetModalResult(mrCancel);
        return;
    }
    TCloseAction action = TCloseAction::caHide;
    // Called directly: an error in the handler goes to whoever closed us.
    if (OnClose) OnClose(this, action);
    if (action == TCloseAction::caNone) return;
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    switch (action) {
        case TCloseAction::caHide: SetVisible(false); break;
        case TCloseAction::caMinimize: Widget()->showMinimized(); break;
        case TCloseAction::caFree: Release(); break;
        case TCloseAction::caNone: break;
    }
}

void TForm::Release() { Internals::ReleaseForm(this); }

int TForm::ShowModal() {
    if (modalLoop_ || Widget()->isVisible()) throw rtl::Exception("Cannot make a visible window modal");
    modalResult_ = mrNone;
    QWidget* w = Widget();
    w->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    modalLoop_ = &loop;
    Internals::ModalBegins(this);
    struct Restore {
        TForm* form;
        ~Restore() {
            form->modalLoop_ = nullptr;
            Internals::ModalEnds(form);
            form->Widget()->hide();
            form->visible_ = false;
            form->Widget()->setWindowModality(Qt::NonModal);
        }
    } restore{this};
    Show();
    for (;;) {
        while (modalResult_ == mrNone) {
            if (Application && Application->Terminated()) {
                modalResult_ = mrCancel;
                break;
            }
            loop.exec(QEventLoop::DialogExec);
        }
        TCloseAction action = TCloseAction::caHide;
        Guarded(OnClose, this, action);
        if (action != TCloseAction::caNone || (Application && Application->Terminated())) break;
        modalResult_ = mrNone;
    }
    return modalResult_;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone && modalLoop_) modalLoop_->quit();
}

// ---------------------------------------------------------------- the window

bool FormWidget::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && form_) Internals::FormActivated(form_);
    return QWidget::event(event);
}

void FormWidget::closeEvent(QCloseEvent* event) {
    // The form decides: OnClose, then hide, end the program or nothing.
    event->ignore();
    if (form_) Internals::FormCloseBox(form_);
}

void FormWidget::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && form_) {
        QPointer<FormWidget> self(this);
        bool taken = false;
        Guarded([&] { taken = Internals::FormEnter(form_); });
        if (taken) {
            event->accept();
            return;
        }
        if (!self) return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vcl
