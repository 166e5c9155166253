// How far a range run is: the summary's totals line gives the pass, the
// addresses done of the pass's total and the time left; the task bar gets
// the pass's progress through the launcher-entry signal on the session bus,
// cleared at the end of the run. The bus is a dbus-daemon of the test's own,
// never the user's.
#include <signal.h>

#include <gtest/gtest.h>
#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/frontend/KorvidFixture.h"

namespace {

struct Update {
    QString app;
    double progress = -1;
    bool visible = false;
};

}  // namespace

// Takes the launcher entry's signals off the bus.
class LauncherWatcher : public QObject {
    Q_OBJECT
public:
    std::vector<Update> updates;
public slots:
    void Updated(const QString& app, const QVariantMap& properties) {
        updates.push_back({app, properties.value(QStringLiteral("progress"), -1.0).toDouble(),
                           properties.value(QStringLiteral("progress-visible")).toBool()});
    }
};

namespace {

class ProgressTest : public KorvidTest {
protected:
    // The totals line of the summary window, as screen readers read it.
    std::string Totals() const {
        for (QWidget* w : form->Widget()->window()->findChildren<QWidget*>())
            if (w->accessibleName() == QStringLiteral("Totals"))
                return w->accessibleDescription().toStdString();
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QWidget* w : top->findChildren<QWidget*>())
                if (w->accessibleName() == QStringLiteral("Totals"))
                    return w->accessibleDescription().toStdString();
        return {};
    }
};

TEST_F(ProgressTest, TotalsLineGivesThePassAndItsAddressesDone_AndNoTimeLeftOnceOver) {
    for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) net.SetHost(a, simnet::Host{});
    form->SummaryClick(nullptr);
    Range("10.0.0.1", "10.0.0.4", "2");
    Start();
    EXPECT_TRUE(vcl_testing::PumpUntil([&] {
        return Totals().find("pass 2: 0 changed, 0 with no reply now; 4 of 4 of this pass done") !=
               std::string::npos;
    })) << Totals();
    // Over: the line keeps where the run got to and gives no time left.
    EXPECT_TRUE(vcl_testing::PumpUntil([&] { return Totals().find(" left") == std::string::npos; }))
        << Totals();
    EXPECT_NE(Totals().find("4 of 4 of this pass done"), std::string::npos) << Totals();

    // A single-host run has no pass total: nothing of the kind.
    form->chkEnd->SetChecked(false);
    Fill("10.0.0.1", "3");
    Start();
    EXPECT_TRUE(vcl_testing::PumpUntil([&] { return Totals().rfind("1 address", 0) == 0; })) << Totals();
    EXPECT_EQ(Totals().find("done"), std::string::npos) << Totals();
}

TEST_F(ProgressTest, TaskBarGetsThePassProgressAndLosesItAtTheEnd) {
    FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(daemon, nullptr);
    char address[512] = {};
    char pidText[32] = {};
    const bool read =
        std::fgets(address, sizeof address, daemon) && std::fgets(pidText, sizeof pidText, daemon);
    ::pclose(daemon);
    if (!read) GTEST_SKIP() << "no dbus-daemon to make a session bus of our own";
    std::string bus = address;
    bus.erase(bus.find_last_not_of("\r\n") + 1);
    const pid_t pid = std::atoi(pidText);
    struct Reaper {
        pid_t pid;
        ~Reaper() { ::kill(pid, SIGTERM); }
    } reaper{pid};
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);

    QDBusConnection watch =
        QDBusConnection::connectToBus(QString::fromStdString(bus), QStringLiteral("watch"));
    ASSERT_TRUE(watch.isConnected());
    LauncherWatcher watcher;
    ASSERT_TRUE(watch.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                              QStringLiteral("Update"), &watcher, SLOT(Updated(QString, QVariantMap))));

    Range("10.0.0.1", "10.0.1.44", "1");  // 300 addresses, silent
    Start();
    EXPECT_TRUE(
        vcl_testing::PumpUntil([&] { return !watcher.updates.empty() && !watcher.updates.back().visible; }));
    ASSERT_GE(watcher.updates.size(), 3u);
    for (const Update& u : watcher.updates)
        EXPECT_EQ(u.app, QStringLiteral("application://org.vantrel.Vantrel.desktop"));
    EXPECT_TRUE(watcher.updates.front().visible);
    EXPECT_GT(watcher.updates.front().progress, 0.0);
    EXPECT_LT(watcher.updates.front().progress, 1.0);
    const Update& full = watcher.updates[watcher.updates.size() - 2];
    EXPECT_TRUE(full.visible);
    EXPECT_DOUBLE_EQ(full.progress, 1.0) << "the pass's end is shown";
    EXPECT_FALSE(watcher.updates.back().visible) << "cleared at the end of the run";
    QDBusConnection::disconnectFromBus(QStringLiteral("watch"));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace

#include "ProgressTest.moc"
