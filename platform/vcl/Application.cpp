// The application object on Qt: the message loop with the platform's posted
// messages dispatched on it, released forms, modal loops, and the standard
// error and message boxes.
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
#include <QSocketNotifier>
#include <QVariant>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "platform/kernel/Descriptors.h"
#include "platform/rtl/SysUtils.h"
#include "platform/user/User.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"
#include "platform/vcl/WaitGate.h"
#include "platform/views/common/CallbackGuard.h"

namespace vcl {

TApplication* Application = nullptr;

namespace {

// Wakes the application's loop for posted messages of the user queue. The
// hook runs on the posting thread, which only writes to an eventfd that a
// socket notifier of the GUI thread watches: nothing made on the posting
// thread crosses to the GUI thread but the queue, under its own mutex. One
// waiting wake is enough however many messages arrive. Without a
// descriptor for it (the table full at start) the wake is a posted event,
// which postEvent makes safe from any thread.
class Dispatcher : public QObject {
public:
    Dispatcher() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) return;
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
            std::uint64_t count = 0;
            while (::read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
            }
            Woken();
        });
    }
    ~Dispatcher() override {
        notifier_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    void Wake() {
        if (pending_.exchange(true)) return;
        if (fd_ < 0) {
            QCoreApplication::postEvent(this, new QEvent(WakeType()));
            return;
        }
        const std::uint64_t one = 1;
        while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != WakeType()) return QObject::event(event);
        Woken();
        return true;
    }

private:
    void Woken() {
        // During a platform wait the messages stay queued; they are
        // dispatched in order with the input held meanwhile.
        if (waitgate::Defer(this, 0, [this] {
                pending_.store(false);
                Internals::DispatchUserMessages();
            }))
            return;
        // Cleared first: a message posted while we dispatch wakes us again.
        pending_.store(false);
        Internals::DispatchUserMessages();  // continues in Internals::DispatchUserMessages
    }

    static QEvent::Type WakeType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    const int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::atomic<bool> pending_{false};
};

// An error caught where the toolkit or the accessibility bridge called in
// (GuardedApplication::notify, views::GuardedCallback), held until the
// program's own code runs again: the next ProcessMessages or HandleMessage
// raises it there, so it ends a run as a handler's error does, and the
// standard handler shows it. GUI thread only; the first one is kept.
std::exception_ptr heldError;

void HoldError(std::exception_ptr error) {
    // Nothing more: it may be an allocation that failed, and the loop that
    // delivered the call returns to the program's code anyway, which raises
    // it (a sleeping loop has just woken for the call).
    if (!heldError) heldError = std::move(error);
}

void RaiseHeldError() {
    if (heldError) std::rethrow_exception(std::exchange(heldError, nullptr));
}

// Qt's application, with a last guard around every event it delivers: the
// program's handlers are guarded on their own (Guarded), and whatever else
// throws in an event (a paint, a model asked for data, a filter) is held
// here rather than unwinding out of the event loop into std::terminate.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            HoldError(std::current_exception());
            return true;
        }
    }
};

QWidget* DialogParent() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return QApplication::activeWindow();
}

void ShowBox(QMessageBox::Icon icon, const QString& text, const QString& detail = {}) {
    // The descriptors kept aside are the box's, should the table be full.
    const kernel::ReserveOpened reserve;
    const QString title = Application ? ToQString(Application->Title()) : QString();
    QMessageBox box(icon, title, text, QMessageBox::Ok, DialogParent());
    box.setTextFormat(Qt::PlainText);
    if (!detail.isEmpty()) box.setDetailedText(detail);
    box.exec();
}

}  // namespace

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

// A context menu is not opened while the descriptor table is (nearly)
// full: the toolkit, failing to get one on its way, could wait for the
// window system for good. The box says why instead, and the window goes on.
class MenusNeedDescriptors : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ContextMenu || !watched->isWidgetType()) return false;
        if (kernel::DescriptorsAvailable(kMenuDescriptors)) return false;
        if (Application)
            Application->HandleException(
                rtl::Exception("Cannot open the menu: " + std::string(std::strerror(EMFILE))));
        return true;
    }

private:
    static constexpr int kMenuDescriptors = 8;
};

}  // namespace

struct TApplication::Impl {
    std::unique_ptr<QApplication> qt;  // null when someone else made it
    std::unique_ptr<MenusNeedDescriptors> menusNeedDescriptors;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<KeyboardMenus> keyboardMenus;
    std::vector<TForm*> released;  // to be freed back in Run's loop
    std::vector<TForm*> modal;     // innermost last
};

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr), impl_(std::make_unique<Impl>()) {
    if (Application) throw rtl::Exception("There is an application object already");
    if (!QCoreApplication::instance()) impl_->qt = std::make_unique<GuardedApplication>(argc, argv);
    views::SetCallbackErrorSink(&HoldError);
    // Our loop ends on Terminate, never because a window was closed.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    impl_->keyboardMenus = std::make_unique<KeyboardMenus>();
    qApp->installEventFilter(impl_->keyboardMenus.get());
    // Every menu event passes it, those the keyboard's filter makes too.
    impl_->menusNeedDescriptors = std::make_unique<MenusNeedDescriptors>();
    qApp->installEventFilter(impl_->menusNeedDescriptors.get());
    waitgate::Install();
    Internals::InstallAccessibility(true);
    Internals::WatchDestroyedWindows(true);
    // Message and error boxes are titled with the application's title: the
    // binary's name unless the program sets it.
    title_ = ToStd(QGuiApplication::applicationDisplayName());
    impl_->dispatcher = std::make_unique<Dispatcher>();
    Dispatcher* dispatcher = impl_->dispatcher.get();
    user::SetQueueWakeHook([dispatcher] { dispatcher->Wake(); });
    Application = this;
}

TApplication::~TApplication() {
    // Waits for posts that are calling the hook right now.
    user::SetQueueWakeHook({});
    views::SetCallbackErrorSink(nullptr);
    heldError = nullptr;
    Internals::StopEndSignals();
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
    impl_->menusNeedDescriptors.reset();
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
        // An error held from a call of the toolkit comes out here, as from
        // a handler: its box, and the loop goes on.
        Guarded([this] { HandleMessage(); });
        // Back here no handler is running: released forms can go, and so
        // can Qt's own objects waiting for deletion.
        freeReleased();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    freeReleased();
}

namespace {

// One pump of a run between two echoes. The full pass of Qt's loop (poll,
// timers, window-system input, and the painting they lead to) costs about as
// much as a loopback echo, so it runs at most once a millisecond; every call
// still sends the posted events and our own queue, so Stop and a lookup's
// completion are seen right after the echo they came during.
void PumpBetweenEchoes() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastFullPass;
    const Clock::time_point now = Clock::now();
    if (now - lastFullPass >= std::chrono::milliseconds(1)) {
        lastFullPass = now;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    } else {
        QCoreApplication::sendPostedEvents();
    }
    Internals::DispatchUserMessages();
}

}  // namespace

void TApplication::ProcessMessages() {
    // What a platform wait held comes first, at every call.
    waitgate::Replay();
    PumpBetweenEchoes();
    RaiseHeldError();  // ends the run that called, as its handler's error would
}

void TApplication::HandleMessage() {
    // A message queued before the wake hook was set has no wake event: do
    // not sleep on it.
    const bool wait = !terminated_ && !user::WaitForMessage(0) && !waitgate::Pending() && !heldError;
    waitgate::Replay();
    QCoreApplication::processEvents(wait ? QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents
                                         : QEventLoop::AllEvents);
    Internals::DispatchUserMessages();
    // A message handled here may have waited for an echo (a lookup's
    // completion sends a run's first echo): what came during that wait is
    // handed on by this same call, as it would be by the message loop
    // after it, before the caller decides what to do next.
    waitgate::Replay();
    RaiseHeldError();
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
        user::DispatchPendingMessages();  // continues in platform/user/Messages.cpp DispatchMessage
        failed = false;
    });
    // The messages behind the one that failed are still queued: make sure
    // a waiting loop comes back for them.
    if (failed && Application) Application->impl_->dispatcher->Wake();
}

void ShowMessage(std::string_view text) { ShowBox(QMessageBox::NoIcon, ToQString(text)); }

}  // namespace vcl
