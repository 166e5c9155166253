// The controls' common ground on Qt Widgets: fonts and colours, geometry,
// alignment, tab order, parents and children. The individual controls live
// in StdCtrls.cpp, Memo.cpp and ListView.cpp; forms in Forms.cpp.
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

namespace vcl {

namespace {

constexpr const char* kControlProperty = "vclControl";

// A resize handler that sets a size the desktop refuses would otherwise run
// itself again without end.
constexpr int kMaxResizeDepth = 8;

bool IsWindowed(const TControl* control) { return dynamic_cast<const TWinControl*>(control) != nullptr; }

}  // namespace

// ---------------------------------------------------------------- helpers

// The forms were laid out for a narrow bitmap face: at 11 pixels the caption
// "Start IP Address/ Host Name" fits a 137-pixel label. Most desktop
// sans-serif faces are wider, and their text would be cut off at the
// forms' pixel widths, so a wider face is condensed until that sample fits
// (never below 75 %). Measured once per size and weight.
int DesignStretch(const QFont& face, int pixels) {
    static std::map<std::pair<int, bool>, int> cache;
    const auto key = std::make_pair(pixels, face.bold());
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    const double designed = 137.0 * pixels / 11.0;
    const int actual = QFontMetrics(face).horizontalAdvance(QStringLiteral("Start IP Address/ Host Name"));
    int stretch = QFont::Unstretched;
    if (actual > designed) stretch = std::max(75, static_cast<int>(100.0 * designed / actual));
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
            const auto at =
                wanted >= 0 && wanted <= static_cast<int>(list.size()) ? list.begin() + wanted : list.end();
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
    const int at =
        std::clamp(order < 0 ? static_cast<int>(list.size()) : order, 0, static_cast<int>(list.size()));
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
    Guarded(form->OnResize, form);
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

bool ControlHook::eventFilter(QObject* watched, QEvent* event) {
    if (control_ && event->type() == QEvent::Resize) {
        if (auto* w = dynamic_cast<TWinControl*>(control_)) Internals::SizeMaybeChanged(w);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vcl
