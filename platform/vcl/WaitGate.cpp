// The gate: a wait hook for the ICMP library's wait that runs Qt's loop in a
// restricted form, and an application-wide event filter that holds what
// would reach the program's handlers until the wait is over.
//
// Why not QEventLoop::ExcludeUserInputEvents: it leaves the window system's
// input unread in its queue, so nothing could see a click on Stop until the
// wait had ended, and it still delivers posted events and timers that call
// handlers (queued clicks, the platform queue's wake-up). Holding input at
// the top, as it reaches a window, keeps every event, lets Stop be seen the
// moment it is released, and replays each one to the same window, so it is
// mapped to the widget under it, the focus widget or a shortcut exactly as
// the original would have been.
#include "platform/vcl/WaitGate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QShortcutEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QTouchEvent>
#include <QVariant>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "platform/kernel/Wait.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {
namespace waitgate {
namespace {

constexpr const char* kEndsWaitProperty = "vclEndsWait";
constexpr const char* kThroughWaitsProperty = "vclThroughWaits";

// An answer on loopback comes within a fraction of a millisecond: a plain
// poll this long first spares the loop's set-up for the echoes that need
// none, and is far below a frame.
constexpr int kQuickLookMs = 2;

// A held move is replaced by the next one of the same kind: only where the
// pointer went matters, and a long wait would pile them up.
bool Compressible(QEvent::Type t) {
    return t == QEvent::MouseMove || t == QEvent::TabletMove || t == QEvent::TouchUpdate;
}

// What a user does to the program, as it reaches a window or a widget.
bool IsUserInput(QEvent::Type t) {
    switch (t) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::NativeGesture: return true;
        default: return false;
    }
}

QWidget* TopLevelOf(const QWindow* window) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) return w;
    return nullptr;
}

// Whether input for `receiver` goes through during a wait: it is for a
// window that lets input through (LetInputThroughWaits), or for a popup (a
// menu, a list that drops down). A popup holds the pointer and the keys
// while it is open, so one that waited for the echo would seem frozen; what
// it sets off that calls the program is held all the same (Fire and
// HoldUntilWaitEnds).
bool PassesWaits(QObject* receiver) {
    QWidget* w = nullptr;
    if (receiver->isWindowType())
        w = TopLevelOf(static_cast<QWindow*>(receiver));
    else if (receiver->isWidgetType())
        w = static_cast<QWidget*>(receiver);
    for (; w; w = w->parentWidget()) {
        w = w->window();
        if (w->windowType() == Qt::Popup || w->property(kThroughWaitsProperty).toBool()) return true;
    }
    return false;
}

// The widget that an event for `receiver` at `pos` (in its coordinates)
// lands on.
QWidget* WidgetAt(QObject* receiver, QPoint pos) {
    QWidget* base = nullptr;
    if (receiver->isWindowType())
        base = TopLevelOf(static_cast<QWindow*>(receiver));
    else if (receiver->isWidgetType())
        base = static_cast<QWidget*>(receiver);
    if (!base) return nullptr;
    QWidget* child = base->childAt(pos);
    return child ? child : base;
}

// The nearest widget from `w` up that ends waits.
QWidget* EndsWaitFrom(QWidget* w) {
    // A form's own mark is for its close box, not for clicks inside it.
    for (; w && !w->isWindow(); w = w->parentWidget())
        if (w->property(kEndsWaitProperty).toBool()) return w;
    return nullptr;
}

// How to make `event` again, later. The points of pointer events share their
// data with the device's current point, which each new event of the device
// moves: a copy kept now would end up where the pointer went next. So those
// are kept as values and built only when they are delivered.
using Maker = std::function<QEvent*()>;

Maker Keep(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            const auto* m = static_cast<const QMouseEvent*>(event);
            return [type = m->type(), pos = m->position(), scene = m->scenePosition(),
                    global = m->globalPosition(), button = m->button(), buttons = m->buttons(),
                    modifiers = m->modifiers(), device = m->pointingDevice(), time = m->timestamp()] {
                auto* e = new QMouseEvent(type, pos, scene, global, button, buttons, modifiers, device);
                e->setTimestamp(time);
                return e;
            };
        }
        case QEvent::Wheel: {
            const auto* w = static_cast<const QWheelEvent*>(event);
            return [pos = w->position(), global = w->globalPosition(), pixels = w->pixelDelta(),
                    angle = w->angleDelta(), buttons = w->buttons(), modifiers = w->modifiers(),
                    phase = w->phase(), inverted = w->inverted(), source = w->source(),
                    device = w->pointingDevice(), time = w->timestamp()] {
                auto* e = new QWheelEvent(pos, global, pixels, angle, buttons, modifiers, phase, inverted,
                                          source, device);
                e->setTimestamp(time);
                return e;
            };
        }
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel: {
            const auto* t = static_cast<const QTouchEvent*>(event);
            struct Point {
                int id;
                QEventPoint::State state;
                QPointF scene;
                QPointF global;
            };
            std::vector<Point> points;
            for (const QEventPoint& p : t->points())
                points.push_back({p.id(), p.state(), p.scenePosition(), p.globalPosition()});
            return [type = t->type(), device = t->pointingDevice(), modifiers = t->modifiers(),
                    points = std::move(points), time = t->timestamp()] {
                QList<QEventPoint> list;
                for (const Point& p : points) list.append(QEventPoint(p.id, p.state, p.scene, p.global));
                auto* e = new QTouchEvent(type, device, modifiers, list);
                e->setTimestamp(time);
                return e;
            };
        }
        default: {
            std::shared_ptr<QEvent> copy(event->clone());
            return [copy] { return copy->clone(); };
        }
    }
}

struct Held {
    bool endsWait = false;  // the click that ended a wait: it ends any other until handled
    QPointer<QObject> receiver;
    QEvent::Type type = QEvent::None;
    Maker event;  // empty for a deferred call
    std::function<void()> call;
    const void* owner = nullptr;
    int kind = 0;
};

class Gate : public QObject {
public:
    bool active = false;
    int replaying = 0;  // Replay calls now running
    std::deque<Held> held;
    Counts counts;

    kernel::WaitResult Wait(int fd, short events, int timeoutMs, short& revents) {
        // A Stop still held from an earlier wait ends this one too: it is not
        // handled before the next pass of the message loop, and until then
        // no echo should wait for its time-out (a single-host run sends its
        // second echo before that pass).
        if (std::any_of(held.begin(), held.end(), [](const Held& h) { return h.endsWait; })) {
            ++counts.cancelled;
            return kernel::WaitResult::Cancelled;
        }
        QEventLoop loop;
        QSocketNotifier readable(static_cast<qintptr>(fd), QSocketNotifier::Read);
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        bool ready = false;
        QObject::connect(&readable, &QSocketNotifier::activated, &loop, [&ready, &loop] {
            ready = true;
            loop.quit();
        });
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (timeoutMs >= 0) deadline.start(timeoutMs);
        cancelled_ = false;
        pressedOn_ = nullptr;
        loop_ = &loop;
        active = true;
        ++counts.waits;
        loop.exec();
        active = false;
        loop_ = nullptr;
        if (!held.empty()) PostReplay();
        if (cancelled_) {
            ++counts.cancelled;
            return kernel::WaitResult::Cancelled;
        }
        if (!ready) return kernel::WaitResult::TimedOut;
        // The notifier says only that something is there; poll says what.
        return kernel::PollDescriptor(fd, events, 0, revents);
    }

    void Hold(QObject* receiver, const QEvent* event) {
        ++counts.held;
        if (Compressible(event->type()) && !held.empty()) {
            Held& last = held.back();
            if (last.event && last.type == event->type() && last.receiver == receiver) {
                last.event = Keep(event);
                return;
            }
        }
        Held h;
        h.endsWait = std::exchange(endsWait_, false);
        h.receiver = receiver;
        h.type = event->type();
        h.event = Keep(event);
        held.push_back(std::move(h));
    }

    // The event about to be held ends the wait.
    void Cancel() {
        endsWait_ = true;
        EndWait();
    }
    void EndWait() {
        cancelled_ = true;
        if (loop_) loop_->quit();
    }

    void PostReplay() {
        if (replayPosted_) return;
        replayPosted_ = true;
        QCoreApplication::postEvent(this, new QEvent(ReplayType()));
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!active) return false;
        const QEvent::Type t = event->type();
        if ((IsUserInput(t) || t == QEvent::Close) && PassesWaits(receiver)) return false;
        if (IsUserInput(t)) {
            if (!receiver->isWindowType() && !receiver->isWidgetType()) return false;
            NoteEndsWait(receiver, event);
            Hold(receiver, event);
            return true;
        }
        if (t == QEvent::Close && receiver->isWindowType()) {
            // The close box.
            QWidget* top = TopLevelOf(static_cast<QWindow*>(receiver));
            if (top && top->property(kEndsWaitProperty).toBool()) Cancel();
            Hold(receiver, event);
            return true;
        }
        // Whatever else reaches a handler (a button's click timer, a queued
        // call, an assistive technology's action) is held by Fire.
        return false;
    }

    bool event(QEvent* event) override {
        if (event->type() != ReplayType()) return QObject::event(event);
        replayPosted_ = false;
        // Only from a loop of its own. A replayed click may have opened a
        // modal box, whose loop gets here: what follows the click waits
        // until the box is closed and the replay goes on, as it would have
        // waited behind it in the queue.
        if (replaying == 0) Replay();  // during a wait it does nothing, and the wait posts again
        return true;
    }

private:
    static QEvent::Type ReplayType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    // A click on a control that ends waits: pressed and released on it.
    void NoteEndsWait(QObject* receiver, const QEvent* event) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease: {
                const auto* mouse = static_cast<const QMouseEvent*>(event);
                if (mouse->button() != Qt::LeftButton) return;
                QWidget* on = EndsWaitFrom(WidgetAt(receiver, mouse->position().toPoint()));
                if (event->type() == QEvent::MouseButtonPress) {
                    pressedOn_ = on;
                } else {
                    if (on && on == pressedOn_ && on->isEnabled()) Cancel();
                    pressedOn_ = nullptr;
                }
                return;
            }
            case QEvent::Shortcut: {
                const auto* shortcut = static_cast<const QShortcutEvent*>(event);
                auto* w = receiver->isWidgetType() ? static_cast<QWidget*>(receiver) : nullptr;
                if (w && !shortcut->isAmbiguous() && w->isEnabled() &&
                    w->property(kEndsWaitProperty).toBool())
                    Cancel();
                return;
            }
            default: return;
        }
    }

    QEventLoop* loop_ = nullptr;
    bool cancelled_ = false;
    bool endsWait_ = false;  // the event about to be held ends waits
    bool replayPosted_ = false;
    QPointer<QWidget> pressedOn_;
};

// The gate of the GUI thread; null before Install and after Uninstall.
Gate* theGate = nullptr;

Gate* GateHere() {
    if (!theGate || theGate->thread() != QThread::currentThread()) return nullptr;
    return theGate;
}

kernel::WaitResult GateWait(int fd, short events, int timeoutMs, short& revents) {
    Gate* gate = GateHere();
    if (!gate || gate->active || timeoutMs == 0)
        return kernel::PollDescriptor(fd, events, timeoutMs, revents);
    // A wait that comes again after the descriptor woke its caller for
    // nothing goes through the loop at once: a flood would end every quick
    // look and keep the loop from running.
    if (kernel::ThisWaitTurn() == kernel::WaitTurn::Again)
        return gate->Wait(fd, events, timeoutMs < 0 ? -1 : timeoutMs, revents);
    const int quick = timeoutMs < 0 ? kQuickLookMs : std::min(timeoutMs, kQuickLookMs);
    const kernel::WaitResult first = kernel::PollDescriptor(fd, events, quick, revents);
    if (first != kernel::WaitResult::TimedOut || quick == timeoutMs) return first;
    return gate->Wait(fd, events, timeoutMs < 0 ? -1 : timeoutMs - quick, revents);
}

}  // namespace

void Install() {
    if (theGate) return;
    theGate = new Gate;
    // Installed after every other application filter, so it sees events first.
    qApp->installEventFilter(theGate);
    kernel::SetWaitHook(&GateWait);
}

void Uninstall() {
    if (!theGate) return;
    kernel::SetWaitHook(nullptr);
    delete theGate;
    theGate = nullptr;
}

bool Active() {
    const Gate* gate = GateHere();
    return gate && gate->active;
}

bool Defer(const void* owner, int kind, std::function<void()> call) {
    Gate* gate = GateHere();
    if (!gate || !gate->active) return false;
    for (const Held& h : gate->held)
        if (h.call && h.owner == owner && h.kind == kind) return true;
    Held h;
    h.call = std::move(call);
    h.owner = owner;
    h.kind = kind;
    gate->held.push_back(std::move(h));
    return true;
}

void Forget(const void* owner) {
    Gate* gate = GateHere();
    if (!gate) return;
    auto& held = gate->held;
    held.erase(std::remove_if(held.begin(), held.end(),
                              [owner](const Held& h) { return h.call && h.owner == owner; }),
               held.end());
}

bool Pending() {
    const Gate* gate = GateHere();
    return gate && !gate->held.empty();
}

void Replay() {
    Gate* gate = GateHere();
    if (!gate || gate->active) return;
    // One at a time from the front: a handler may run a loop of its own (a
    // run of echoes, through ProcessMessages) that replays what follows, in
    // order.
    ++gate->replaying;
    struct Leave {
        Gate* gate;
        ~Leave() {
            if (theGate == gate) --gate->replaying;
        }
    } leave{gate};
    while (!gate->held.empty() && !gate->active) {
        Held h = std::move(gate->held.front());
        gate->held.pop_front();
        if (h.call) {
            Guarded(h.call);
        } else if (h.receiver) {
            const std::unique_ptr<QEvent> event(h.event());
            QCoreApplication::sendEvent(h.receiver, event.get());
        }
        if (theGate != gate) return;  // the application went away meanwhile
    }
}

Counts Statistics() {
    const Gate* gate = GateHere();
    return gate ? gate->counts : Counts{};
}

}  // namespace waitgate

bool PlatformWaitRuns() { return waitgate::Active(); }

void HoldUntilWaitEnds(const TObject* sender, std::function<void()> call) {
    waitgate::Gate* gate = waitgate::GateHere();
    if (!gate || !gate->active) {
        Guarded(call);
        return;
    }
    waitgate::Held h;
    h.call = std::move(call);
    h.kind = -1;  // never merged with another
    const auto* control = dynamic_cast<const TControl*>(sender);
    if (control && control->Widget()->isEnabled() &&
        control->Widget()->property(waitgate::kEndsWaitProperty).toBool()) {
        h.endsWait = true;
        gate->EndWait();
    }
    ++gate->counts.held;
    gate->held.push_back(std::move(h));
}

void LetInputThroughWaits(QWidget* window) { window->setProperty(waitgate::kThroughWaitsProperty, true); }

void SetEndsWait(TControl* control, bool ends) {
    control->Widget()->setProperty(waitgate::kEndsWaitProperty, ends);
}

}  // namespace vcl
