// Controls, forms and the application object on Qt Widgets: geometry,
// alignment, tab order, the form's frame model, the message loop and the
// standard error box. The individual controls live in StdCtrls.cpp,
// Memo.cpp and ListView.cpp.
#include "platform/vcl/Vcl.h"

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
#include "platform/vcl/VclPrivate.h"
#include "platform/vcl/WaitGate.h"

namespace vcl {

TApplication* Application = nullptr;

namespace {

constexpr const char* kControlProperty = "vclControl";

// The outer size of a form is its client size plus a fixed frame, whatever
// the desktop draws around it: the stored sizes were measured with a 4-pixel
// border and a 19-pixel caption bar, and the program's size rules are
// written against those outer figures.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 27;

// A resize handler that sets a size the desktop refuses would otherwise run
// itself again without end.
constexpr int kMaxResizeDepth = 8;

// Wakes the application's loop for posted messages of the user queue. The
// hook runs on the posting thread; postEvent is safe from any thread, and
// one waiting wake is enough however many messages arrive.
class Dispatcher : public QObject {
public:
    void Wake() {
        if (!pending_.exchange(true)) QCoreApplication::postEvent(this, new QEvent(WakeType()));
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != WakeType()) return QObject::event(event);
        // During a platform wait the messages stay queued; they are
        // dispatched in order with the input held meanwhile.
        if (waitgate::Defer(this, 0, [this] {
                pending_.store(false);
                Internals::DispatchUserMessages();
            }))
            return true;
        // Cleared first: a message posted while we dispatch wakes us again.
        pending_.store(false);
        Internals::DispatchUserMessages();
        return true;
    }

private:
    static QEvent::Type WakeType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    std::atomic<bool> pending_{false};
};

QWidget* DialogParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

void ShowBox(QMessageBox::Icon icon, const QString& text, const QString& detail = {}) {
    const QString title = Application ? ToQString(Application->Title()) : QString();
    QMessageBox box(icon, title, text, QMessageBox::Ok, DialogParent());
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) box.setDetailedText(detail);
    box.exec();
}

bool IsWindowed(const TControl* control) { return dynamic_cast<const TWinControl*>(control) != nullptr; }

template <class T>
void Erase(std::vector<T*>& list, const T* item) {
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

}  // namespace

// ---------------------------------------------------------------- helpers

// The forms were laid out for a narrow bitmap face: at 11 pixels the caption
// "Start IP Address/ Host Name" fits a 137-pixel label. Most desktop
// sans-serif faces are wider, and their text would be cut off at the
// designed widths, so a wider face is condensed until that sample fits
// (never below 75 %). Measured once per size and weight.
int DesignStretch(const QFont& face, int pixels) {
    static std::map<std::pair<int, bool>, int> cache;
    const auto key = std::make_pair(pixels, face.bold());
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    const double designed = 137.0 * pixels / 11.0;
    const int actual =
        QFontMetrics(face).horizontalAdvance(QStringLiteral("Start IP Address/ Host Name"));
    int stretch = QFont::Unstretched;
    if (actual > designed)
        stretch = std::max(75, static_cast<int>(100.0 * designed / actual));
    cache[key] = stretch;
    return stretch;
}

QFont ToQFont(const TFont& font) {
    QString family = ToQString(font.Name);
    if (font.Name == "MS Sans Serif") {
        family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        if (family.isEmpty()) family = QStringLiteral("Sans Serif");
    }
    QFont result(family);
    // A negative height is the character height in pixels; a positive one
    // includes the internal leading, which we do not know, so it is taken
    // as the pixel size too.
    const int pixels = font.Height < 0 ? -font.Height : font.Height;
    if (pixels > 0) result.setPixelSize(pixels);
    result.setBold(font.Bold);
    if (font.Name == "MS Sans Serif" && pixels > 0) result.setStretch(DesignStretch(result, pixels));
    return result;
}

QColor ToQColor(TColor color, const QWidget* widget) {
    if (color == clBtnFace) return widget->palette().color(QPalette::Button);
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

TControl* ControlOf(const QWidget* widget) {
    if (!widget) return nullptr;
    return static_cast<TControl*>(widget->property(kControlProperty).value<void*>());
}

TForm* ParentForm(const TControl* control) {
    for (const TControl* c = control; c; c = c->Parent()) {
        if (const auto* form = dynamic_cast<const TForm*>(c)) return const_cast<TForm*>(form);
    }
    return nullptr;
}

// ---------------------------------------------------------------- TControl

TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), widget_(widget) {
    widget_->setProperty(kControlProperty, QVariant::fromValue(static_cast<void*>(this)));
    auto* hook = new ControlHook(this, widget_);
    widget_->installEventFilter(hook);
    hook_ = hook;
}

TControl::~TControl() {
    if (TForm* form = ParentForm(parent_)) Internals::ForgetControl(form, this);
    if (parent_) {
        Erase(parent_->children_, this);
        if (align_ != TAlign::alNone && visible_) parent_->Realign();
    }
    static_cast<ControlHook*>(hook_)->Detach();
    widget_->removeEventFilter(hook_);
    delete widget_;
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == parent_) return;
    for (const TControl* p = parent; p; p = p->Parent()) {
        if (p == this) throw rtl::Exception("A control cannot be placed inside itself");
    }
    TWinControl* old = parent_;
    auto* self = dynamic_cast<TWinControl*>(this);
    if (old) {
        Erase(old->children_, this);
        if (self) {
            Erase(old->tabList_, self);
            for (std::size_t i = 0; i < old->tabList_.size(); ++i)
                old->tabList_[i]->tabOrder_ = static_cast<int>(i);
        }
    }
    parent_ = parent;
    if (parent) {
        parent->children_.push_back(this);
        widget_->setParent(parent->widget_);  // hides it; shown again below
        if (self) {
            auto& list = parent->tabList_;
            const int wanted = self->wantedTabOrder_;
            const auto at = wanted >= 0 && wanted <= static_cast<int>(list.size())
                                ? list.begin() + wanted
                                : list.end();
            list.insert(at, self);
            for (std::size_t i = 0; i < list.size(); ++i) list[i]->tabOrder_ = static_cast<int>(i);
        }
        // Controls that are not windows are painted beneath the windowed
        // ones of the same parent, whatever the order they were made in.
        for (TControl* c : parent->children_)
            if (!IsWindowed(c)) c->widget_->raise();
        for (TControl* c : parent->children_)
            if (IsWindowed(c)) c->widget_->raise();
        if (!ownFont_) Internals::InheritFont(this, parent->font_);
        widget_->setVisible(visible_);
        Internals::RebuildTabChain(parent);
        if (align_ != TAlign::alNone) parent->Realign();
    } else {
        widget_->setParent(nullptr);
        if (self) self->tabOrder_ = -1;
    }
    if (old && align_ != TAlign::alNone) old->Realign();
    Internals::HideCovered(parent_);
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width() + frameWidth_; }
int TControl::Height() const { return widget_->height() + frameHeight_; }
void TControl::SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
void TControl::SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
void TControl::SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
void TControl::SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }

void TControl::SetBounds(int left, int top, int width, int height) {
    designLeft_ = left;
    designTop_ = top;
    designWidth_ = width;
    designHeight_ = height;
    const int clientWidth = std::max(0, width - frameWidth_);
    const int clientHeight = std::max(0, height - frameHeight_);
    if (auto* form = dynamic_cast<TForm*>(this)) {
        Internals::SetFormBounds(form, left, top, clientWidth, clientHeight);
    } else {
        widget_->setGeometry(left, top, clientWidth, clientHeight);
    }
    if (auto* self = dynamic_cast<TWinControl*>(this)) Internals::SizeMaybeChanged(self);
    if (parent_ && align_ != TAlign::alNone) parent_->Realign();
    Internals::HideCovered(parent_);
}

void TControl::SetAlign(TAlign align) {
    if (align == align_) return;
    align_ = align;
    if (parent_) parent_->Realign();
}

bool TControl::Enabled() const { return enabled_; }

void TControl::SetEnabled(bool enabled) {
    enabled_ = enabled;
    widget_->setEnabled(enabled);
}

bool TControl::Visible() const { return visible_; }

void TControl::SetVisible(bool visible) {
    if (auto* form = dynamic_cast<TForm*>(this)) {
        if (visible) {
            form->Show();
        } else {
            widget_->hide();
            visible_ = false;
        }
        return;
    }
    if (visible == visible_) return;
    visible_ = visible;
    if (!parent_) return;  // a parentless widget would become a window of its own
    widget_->setVisible(visible);
    if (align_ != TAlign::alNone) parent_->Realign();
    Internals::HideCovered(parent_);
}

void TControl::SetFont(const TFont& font) {
    font_ = font;
    ownFont_ = true;
    widget_->setFont(ToQFont(font));
    if (auto* self = dynamic_cast<TWinControl*>(this)) {
        for (TControl* c : self->children_) Internals::InheritFont(c, font);
    }
}

void TControl::Refresh() { widget_->repaint(); }

void TControl::SetAccessibleName(std::string_view name) { widget_->setAccessibleName(ToQString(name)); }

// ---------------------------------------------------------------- TWinControl

TWinControl::~TWinControl() {
    // Children that are not owned through us keep living: take their widgets
    // off ours before ours is deleted with everything on it.
    for (TControl* child : children_) {
        child->parent_ = nullptr;
        child->widget_->setParent(nullptr);
        if (auto* w = dynamic_cast<TWinControl*>(child)) w->tabOrder_ = -1;
    }
    children_.clear();
    tabList_.clear();
    if (parent_) {
        Erase(parent_->tabList_, this);
        for (std::size_t i = 0; i < parent_->tabList_.size(); ++i)
            parent_->tabList_[i]->tabOrder_ = static_cast<int>(i);
    }
}

void TWinControl::SetTabOrder(int order) {
    wantedTabOrder_ = order;
    if (!parent_) {
        tabOrder_ = order;
        return;
    }
    auto& list = parent_->tabList_;
    Erase(list, this);
    const int at = std::clamp(order < 0 ? static_cast<int>(list.size()) : order, 0,
                              static_cast<int>(list.size()));
    list.insert(list.begin() + at, this);
    for (std::size_t i = 0; i < list.size(); ++i) list[i]->tabOrder_ = static_cast<int>(i);
    Internals::RebuildTabChain(parent_);
}

int TWinControl::ClientWidth() const { return Widget()->width(); }
int TWinControl::ClientHeight() const { return Widget()->height(); }

bool TWinControl::Focused() const { return Widget()->hasFocus(); }
void TWinControl::SetFocus() { Widget()->setFocus(Qt::OtherFocusReason); }

void TWinControl::Realign() {
    if (realigning_) return;
    realigning_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{realigning_};

    // A panel aligns its children inside its bevels.
    const int inset = Internals::AlignInset(this);
    int left = inset;
    int top = inset;
    int right = std::max(left, ClientWidth() - inset);
    int bottom = std::max(top, ClientHeight() - inset);

    auto take = [this](TAlign align) {
        std::vector<TControl*> list;
        for (TControl* c : children_)
            if (c->align_ == align && c->visible_) list.push_back(c);
        return list;
    };
    // Each group keeps the order of the places last asked for, so the stored
    // layout decides the stacking and not the order of creation; equal
    // places keep the order of creation.
    auto tops = take(TAlign::alTop);
    std::stable_sort(tops.begin(), tops.end(),
                     [](auto* a, auto* b) { return a->designTop_ < b->designTop_; });
    auto bottoms = take(TAlign::alBottom);
    std::stable_sort(bottoms.begin(), bottoms.end(), [](auto* a, auto* b) {
        return a->designTop_ + a->designHeight_ > b->designTop_ + b->designHeight_;
    });
    auto lefts = take(TAlign::alLeft);
    std::stable_sort(lefts.begin(), lefts.end(),
                     [](auto* a, auto* b) { return a->designLeft_ < b->designLeft_; });
    auto rights = take(TAlign::alRight);
    std::stable_sort(rights.begin(), rights.end(), [](auto* a, auto* b) {
        return a->designLeft_ + a->designWidth_ > b->designLeft_ + b->designWidth_;
    });

    for (TControl* c : tops) {
        const int h = c->Height();
        Internals::PlaceAligned(c, left, top, right - left, h);
        top = std::min(bottom, top + h);
    }
    for (TControl* c : bottoms) {
        const int h = c->Height();
        Internals::PlaceAligned(c, left, bottom - h, right - left, h);
        bottom = std::max(top, bottom - h);
    }
    for (TControl* c : lefts) {
        const int w = c->Width();
        Internals::PlaceAligned(c, left, top, w, bottom - top);
        left = std::min(right, left + w);
    }
    for (TControl* c : rights) {
        const int w = c->Width();
        Internals::PlaceAligned(c, right - w, top, w, bottom - top);
        right = std::max(left, right - w);
    }
    for (TControl* c : take(TAlign::alClient))
        Internals::PlaceAligned(c, left, top, right - left, bottom - top);
    Internals::HideCovered(this);
}

// ---------------------------------------------------------------- Internals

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

void Internals::InheritFont(TControl* control, const TFont& font) {
    // Qt passes the font on to the widgets by itself; this keeps Font()
    // telling the truth for controls that follow their parent's.
    if (control->ownFont_) return;
    control->font_ = font;
    if (auto* w = dynamic_cast<TWinControl*>(control)) {
        for (TControl* c : w->children_) InheritFont(c, font);
    }
}

void Internals::PlaceAligned(TControl* control, int left, int top, int width, int height) {
    if (!control) return;
    control->widget_->setGeometry(left, top, std::max(0, width - control->frameWidth_),
                                  std::max(0, height - control->frameHeight_));
    if (auto* w = dynamic_cast<TWinControl*>(control)) SizeMaybeChanged(w);
}

void Internals::SizeMaybeChanged(TWinControl* control) {
    const int w = control->widget_->width();
    const int h = control->widget_->height();
    if (w == control->lastWidth_ && h == control->lastHeight_) return;
    control->lastWidth_ = w;
    control->lastHeight_ = h;
    control->Realign();
    auto* form = dynamic_cast<TForm*>(control);
    if (!form || !form->shownOnce_ || form->resizeDepth_ >= kMaxResizeDepth) return;
    // During a platform wait the form is laid out now and told afterwards.
    if (waitgate::Defer(form, 0, [form] { Internals::FireResize(form); })) return;
    FireResize(form);
}

void Internals::FireResize(TForm* form) {
    ++form->resizeDepth_;
    struct Leave {
        int& depth;
        ~Leave() { --depth; }
    } leave{form->resizeDepth_};
    Fire(form->OnResize, form);
}

void Internals::RebuildTabChain(TWinControl* control) {
    TWinControl* root = control;
    while (root->parent_) root = root->parent_;
    // Depth first in tab order: a container without a tab stop of its own
    // (a panel) brings its children in at its place.
    std::vector<QWidget*> chain;
    auto collect = [&chain](auto& self, TWinControl* parent) -> void {
        for (TWinControl* c : parent->tabList_) {
            if (c->widget_->focusPolicy() & Qt::TabFocus) chain.push_back(c->widget_);
            self(self, c);
        }
    };
    collect(collect, root);
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void Internals::FormCloseBox(TForm* form) {
    Guarded([form] { form->Close(); });
}

void Internals::FormActivated(TForm* form) {
    if (waitgate::Defer(form, 1, [form] { Fire(form->OnActivate, form); })) return;
    Fire(form->OnActivate, form);
}

bool Internals::FormEnter(TForm* form) {
    TButton* found = nullptr;
    auto search = [&found](auto& self, TWinControl* parent) -> void {
        for (TControl* c : parent->children_) {
            if (found) return;
            if (auto* b = dynamic_cast<TButton*>(c)) {
                if (b->default_ && b->widget_->isEnabled() && b->widget_->isVisible()) found = b;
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
    if (TForm* form = ParentForm(button)) form->SetModalResult(button->modalResult_);
    Fire(button->OnClick, button);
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
    case TCloseAction::caHide:
        SetVisible(false);
        break;
    case TCloseAction::caMinimize:
        Widget()->showMinimized();
        break;
    case TCloseAction::caFree:
        Release();
        break;
    case TCloseAction::caNone:
        break;
    }
}

void TForm::Release() { Internals::ReleaseForm(this); }

int TForm::ShowModal() {
    if (modalLoop_ || Widget()->isVisible())
        throw rtl::Exception("Cannot make a visible window modal");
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
        Fire(OnClose, this, action);
        if (action != TCloseAction::caNone || (Application && Application->Terminated())) break;
        modalResult_ = mrNone;
    }
    return modalResult_;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone && modalLoop_) modalLoop_->quit();
}

// ---------------------------------------------------------------- TApplication

namespace {

// Shift+F10 opens the context menu of the widget with the focus, as
// elsewhere on the desktop. The Menu key needs nothing here: Qt's platform
// plugins turn it into a context-menu event of their own.
class KeyboardMenus : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier) return false;
        // The filter sees the key once for every parent it travels to; only
        // the first stop, the window's focus widget, counts. An open popup
        // has the keys to itself.
        auto* target = qobject_cast<QWidget*>(watched);
        if (!target || target != target->window()->focusWidget() || QApplication::activePopupWidget())
            return false;
        const QPoint at = target->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at), key->modifiers());
        QApplication::sendEvent(target, &menu);
        return true;
    }
};

}  // namespace

struct TApplication::Impl {
    std::unique_ptr<QApplication> qt;  // null when someone else made it
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<KeyboardMenus> keyboardMenus;
    std::vector<TForm*> released;  // to be freed back in Run's loop
    std::vector<TForm*> modal;     // innermost last
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), impl_(std::make_unique<Impl>()) {
    if (Application) throw rtl::Exception("There is an application object already");
    if (!QCoreApplication::instance()) impl_->qt = std::make_unique<QApplication>(argc, argv);
    // Our loop ends on Terminate, never because a window was closed.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    impl_->keyboardMenus = std::make_unique<KeyboardMenus>();
    qApp->installEventFilter(impl_->keyboardMenus.get());
    waitgate::Install();
    Internals::InstallAccessibility(true);
    Internals::WatchDestroyedWindows(true);
    // Message and error boxes are titled with the application's title, the
    // program's name unless it is set.
    title_ = ToStd(QGuiApplication::applicationDisplayName());
    impl_->dispatcher = std::make_unique<Dispatcher>();
    Dispatcher* dispatcher = impl_->dispatcher.get();
    user::SetQueueWakeHook([dispatcher] { dispatcher->Wake(); });
    Application = this;
}

TApplication::~TApplication() {
    // Waits for posts that are calling the hook right now.
    user::SetQueueWakeHook({});
    waitgate::Uninstall();
    Internals::InstallAccessibility(false);
    Internals::WatchDestroyedWindows(false);
    while (!impl_->released.empty()) {
        TForm* form = impl_->released.back();
        impl_->released.pop_back();
        delete form;
    }
    DestroyComponents();
    impl_->dispatcher.reset();
    Application = nullptr;
    impl_->keyboardMenus.reset();
    impl_->qt.reset();
}

void TApplication::Initialize() {}

void TApplication::FormCreated(TForm* form) {
    if (!mainForm_) mainForm_ = form;
}

void TApplication::Run() {
    if (!mainForm_) return;
    mainForm_->Show();
    auto freeReleased = [this] {
        while (!impl_->released.empty()) {
            TForm* form = impl_->released.front();
            impl_->released.erase(impl_->released.begin());
            delete form;
        }
    };
    while (!terminated_) {
        HandleMessage();
        // Back here no handler is running: released forms can go, and so
        // can Qt's own objects waiting for deletion.
        freeReleased();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    freeReleased();
}

void TApplication::ProcessMessages() {
    // What a platform wait held came first.
    waitgate::Replay();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    Internals::DispatchUserMessages();
}

void TApplication::HandleMessage() {
    // A message queued before the wake hook was set has no wake event: do
    // not sleep on it.
    const bool wait = !terminated_ && !user::WaitForMessage(0) && !waitgate::Pending();
    waitgate::Replay();
    QCoreApplication::processEvents(wait ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                                         : QEventLoop::AllEvents);
    Internals::DispatchUserMessages();
}

void TApplication::Terminate() {
    terminated_ = true;
    // Modal loops end with mrCancel.
    for (TForm* form : impl_->modal) form->SetModalResult(mrCancel);
    impl_->dispatcher->Wake();  // a waiting HandleMessage returns
}

void TApplication::HandleException(const std::exception& error) {
    ShowBox(QMessageBox::Critical, QString::fromUtf8(error.what()));
}

void TApplication::HandleException(const std::exception& error, const std::string& detail) {
    ShowBox(QMessageBox::Critical, QString::fromUtf8(error.what()), ToQString(detail));
}

void TApplication::HandleUnknownException() {
    ShowBox(QMessageBox::Critical, QStringLiteral("Unknown exception"));
}

void Internals::FirstShow(TForm* form) {
    form->lastWidth_ = form->lastHeight_ = -1;
    SizeMaybeChanged(form);
}

void Internals::ReleaseForm(TForm* form) {
    if (!Application) return;
    auto& released = Application->impl_->released;
    if (std::find(released.begin(), released.end(), form) == released.end()) released.push_back(form);
}

void Internals::ModalBegins(TForm* form) {
    if (Application) Application->impl_->modal.push_back(form);
}

void Internals::ModalEnds(TForm* form) {
    if (Application) Erase(Application->impl_->modal, form);
}

void Internals::ForgetForm(TForm* form) {
    if (!Application) return;
    if (Application->mainForm_ == form) Application->mainForm_ = nullptr;
    Erase(Application->impl_->released, form);
    Erase(Application->impl_->modal, form);
}

void Internals::DispatchUserMessages() {
    bool failed = true;
    Guarded([&failed] {
        user::DispatchPendingMessages();
        failed = false;
    });
    // The messages behind the one that failed are still queued: make sure
    // a waiting loop comes back for them.
    if (failed && Application) Application->impl_->dispatcher->Wake();
}


void ShowMessage(std::string_view text) { ShowBox(QMessageBox::NoIcon, ToQString(text)); }

// ---------------------------------------------------------------- widgets

bool ControlHook::eventFilter(QObject* watched, QEvent* event) {
    if (control_ && event->type() == QEvent::Resize) {
        if (auto* w = dynamic_cast<TWinControl*>(control_)) Internals::SizeMaybeChanged(w);
    }
    return QObject::eventFilter(watched, event);
}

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
