// A form whose window the X server has destroyed (another client destroyed
// it, it was not closed) is treated as closed by its close box: for the main
// form the program ends as on close. Qt itself only forgets such a window,
// which would leave the program running with nothing to show.
#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <memory>

#include "platform/vcl/VclPrivate.h"

namespace vcl {
namespace {

class DestroyedWindows : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (window->handle() == nullptr || window->winId() != destroyed->window) continue;
            // From the loop, not from inside the window system's own event
            // handling; a close arriving while an echo waits is held like
            // the close box's.
            QMetaObject::invokeMethod(
                qApp,
                [target = QPointer<QWindow>(window)] {
                    if (target) target->close();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

std::unique_ptr<DestroyedWindows> watcher;

}  // namespace

void Internals::WatchDestroyedWindows(bool watch) {
    if (watcher) {
        if (QCoreApplication::instance()) qApp->removeNativeEventFilter(watcher.get());
        watcher.reset();
    }
    if (!watch || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    watcher = std::make_unique<DestroyedWindows>();
    qApp->installNativeEventFilter(watcher.get());
}

}  // namespace vcl
