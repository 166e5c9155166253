#include "platform/vcl/TaskBar.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace vcl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAppUri[] = "application://org.vantrel.Vantrel.desktop";
constexpr char kPath[] = "/org/vantrel/Vantrel/LauncherEntry";
constexpr char kInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr auto kLeast = std::chrono::milliseconds(100);

// The GUI thread's alone, as the progress is the run's.
struct State {
    bool shown = false;
    double sent = -1;
    Clock::time_point at;
} state;

void Send(const QVariantMap& properties) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return;  // no desktop bus: never start one
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("Update"));
    signal << QString::fromLatin1(kAppUri) << properties;
    bus.send(signal);
}

}  // namespace

void SetTaskBarProgress(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // A percent is all a task bar can show; the end of a pass always goes.
    // Called for every echo: the clock is read only for a change that shows.
    if (state.shown && std::abs(fraction - state.sent) < 0.01 && fraction < 1.0) return;
    const Clock::time_point now = Clock::now();
    if (state.shown && now - state.at < kLeast && fraction < 1.0) return;
    if (state.shown && fraction == state.sent) return;
    state.shown = true;
    state.sent = fraction;
    state.at = now;
    Send({{QStringLiteral("progress"), fraction}, {QStringLiteral("progress-visible"), true}});
}

void ClearTaskBarProgress() {
    if (!state.shown) return;
    state = State{};
    Send({{QStringLiteral("progress"), 0.0}, {QStringLiteral("progress-visible"), false}});
}

}  // namespace vcl
