// What the window layer's source files share and nobody else sees: the Qt
// widgets behind the controls, text and font conversion, and the guard that
// keeps exceptions out of Qt's event loop.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/vcl/OwnWindow.h"
#include "platform/vcl/Vcl.h"
#include "platform/views/common/QtText.h"

namespace vcl {

using views::ToQString;
using views::ToStd;

QFont ToQFont(const TFont& font);
QColor ToQColor(TColor color, const QWidget* widget);

// Runs `f` and hands anything it throws to the standard handler: nothing
// thrown by program code may unwind through Qt. Every event handler of the
// program is called through it (`Guarded([&] { if (OnClick) OnClick(this); })`);
// with no application object left, the error is dropped.
template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        if (Application) Application->HandleException(e);
    } catch (...) {
        if (Application) Application->HandleUnknownException();
    }
}

// PlatformWaitRuns, HoldUntilWaitEnds and LetInputThroughWaits: OwnWindow.h.

// An event of the window layer (OnClick, OnChange, OnClose and the like):
// when it is set, it is called with its sender and arguments through the
// guard above. During a platform wait no handler runs, whatever set it off
// (a queued call, an assistive technology's action): the event is held with
// copies of its arguments and called once the wait is over.
template <class Event, class Sender, class... Args>
void Guarded(const Event& event, Sender* sender, Args&&... args) {
    static_assert(std::is_convertible_v<Sender*, const TObject*>, "an event's sender comes first");
    if (!event) return;
    if (PlatformWaitRuns()) {
        HoldUntilWaitEnds(sender, [event, sender, ... held = std::decay_t<Args>(args)]() mutable {
            Guarded(event, sender, held...);
        });
        return;
    }
    Guarded([&] { event(sender, std::forward<Args>(args)...); });
}

// Takes `item` out of `list`, if it is there.
template <class T>
void Erase(std::vector<T*>& list, const T* item) {
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// The control a widget stands for, or null.
TControl* ControlOf(const QWidget* widget);
// The form a control sits on, following parents; null when none.
TForm* ParentForm(const TControl* control);

// Entry points of the Qt side into the controls' private state.
struct Internals {
    static void SizeMaybeChanged(TWinControl* control);
    static void FireResize(TForm* form);
    // Accessible.cpp: roles of forms, and controls no one can see.
    static void InstallAccessibility(bool install);
    static void HideCovered(TWinControl* parent);
    // Destroyed.cpp: a window destroyed by another X client closes its form.
    static void WatchDestroyedWindows(bool watch);
    // Signals.cpp: the signals that end the program handled no more.
    static void StopEndSignals();
    static void FormCloseBox(TForm* form);
    static void FormActivated(TForm* form);
    // Enter pressed somewhere on the form and nobody took it.
    static bool FormEnter(TForm* form);
    static void ButtonClicked(TButton* button);
    static void ForgetForm(TForm* form);
    static void ForgetControl(TForm* form, const TControl* control);
    static void SetFormBounds(TForm* form, int left, int top, int clientWidth, int clientHeight);
    static void FirstShow(TForm* form);
    static void ReleaseForm(TForm* form);
    static void ModalBegins(TForm* form);
    static void ModalEnds(TForm* form);
    static void PlaceAligned(TControl* control, int left, int top, int width, int height);
    static void RebuildTabChain(TWinControl* control);
    static void InheritFont(TControl* control, const TFont& font);
    // How far a container's aligned children keep off its edges.
    static int AlignInset(const TWinControl* control);
    // Dispatches the posted messages of this thread's queue, guarded.
    static void DispatchUserMessages();
};

// Watches a control's widget for size changes by the desktop.
class ControlHook : public QObject {
public:
    ControlHook(TControl* control, QWidget* widget) : QObject(widget), control_(control) {}
    void Detach() { control_ = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TControl* control_;
};

// The top-level window of a form. The close box and the Enter key go to the
// form; activation fires OnActivate.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm* form) : form_(form) {}
    void Detach() { form_ = nullptr; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TForm* form_;
};

}  // namespace vcl
