// Takes pictures of the main window during a sweep, of the about box and of
// the summary window after a few passes where hosts come and go, for the
// README. The sweep runs over the simulated network of the tests, so no
// packet is sent; addresses are those of the documentation ranges.
//
//     screenshot OUTPUT_DIR
//
// On a screen scaled 2x (QT_SCALE_FACTOR=2) the pictures are taken at that
// density and named NAME@2x.png.
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <time.h>

#include <cstdio>
#include <string>

#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "results/window/SummaryWindow.h"
#include "tests/support/ScriptedIcmp.h"
#include "tests/support/ScriptedResolver.h"

namespace {

bool Save(QWidget* widget, const std::string& dir, const std::string& name) {
    const QPixmap picture = widget->grab();
    const qreal ratio = picture.devicePixelRatio();
    std::string path = dir + "/" + name;
    if (ratio > 1) path += "@" + std::to_string(static_cast<int>(ratio + 0.5)) + "x";
    path += ".png";
    if (!picture.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s (%dx%d)\n", path.c_str(), picture.width(), picture.height());
    return true;
}

// The summary's clock in the picture: a quarter of a second between echoes,
// from ten o'clock today.
simnet::ScriptedIcmp* g_net = nullptr;
std::int64_t g_tenOClock = 0;
std::int64_t PictureClock() { return g_tenOClock + g_net->EchoCount() * 250; }

// Twelve hosts over eight passes: some always there, some never, some that
// drop out and come back, one whose network goes away.
void ScriptComingAndGoing(simnet::ScriptedIcmp& net) {
    net.onSend = [&net](const simnet::Echo& echo) {
        if (echo.destination != simnet::Addr("192.0.2.1")) return;
        const int p = static_cast<int>(net.EchoCount() / 12) + 1;
        auto host = [&](int i, bool up, std::uint32_t rtt) {
            net.SetHost("192.0.2." + std::to_string(i), simnet::Host{up, rtt, 64, 0, -1});
        };
        host(1, true, 1);
        host(2, true, static_cast<std::uint32_t>(2 + p * 7 % 5));
        host(4, p < 3 || p > 5, static_cast<std::uint32_t>(3 + p % 2));
        host(5, p >= 4, 6);
        host(6, p < 7, static_cast<std::uint32_t>(1 + p % 3));
        host(7, p % 2 == 1, 9);
        host(8, true, static_cast<std::uint32_t>(12 + p * 13 % 17));
        host(11, true, 2);
        if (p >= 5)
            net.SetHost("192.0.2.10", simnet::Host{false, 0, 0, 0, -1, icmpapi::IP_DEST_HOST_UNREACHABLE});
        else
            host(10, true, 4);
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screenshot OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    simnet::ScriptedIcmp net;
    simnet::ScriptedResolver resolver;
    for (int i = 1; i <= 6; ++i) {
        if (i == 3 || i == 5) continue;  // these two time out
        net.SetHost("192.0.2." + std::to_string(i),
                    simnet::Host{true, static_cast<std::uint32_t>(i % 3), 64, 0, -1});
    }

    vcl::TApplication application(argc, argv);
    vcl::Application->Initialize();
    vcl::Application->CreateForm(KorvidForm);
    vcl::Application->CreateForm(AboutBox);
    KorvidForm->Show();
    KorvidForm->edtFrom->SetText("192.0.2.1");
    KorvidForm->chkEnd->SetChecked(true);
    KorvidForm->edtTo->SetText("192.0.2.6");
    KorvidForm->btnStart->Click();
    // As a user would see it a moment later: the list's scroll bar follows
    // new rows only a few times a second.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 250) {
        vcl::Application->ProcessMessages();
        QThread::msleep(10);
    }

    bool ok = Save(KorvidForm->Widget(), dir, "main-window");
    AboutBox->Show();
    vcl::Application->ProcessMessages();
    ok = Save(AboutBox->Widget(), dir, "about-box") && ok;
    AboutBox->Close();

    g_net = &net;
    const time_t now = ::time(nullptr);
    tm day{};
    localtime_r(&now, &day);
    day.tm_hour = 10;
    day.tm_min = day.tm_sec = 0;
    g_tenOClock = static_cast<std::int64_t>(::mktime(&day)) * 1000;
    KorvidForm->Summary().SetClock(&PictureClock);
    ScriptComingAndGoing(net);
    KorvidForm->edtFrom->SetText("192.0.2.1");
    KorvidForm->chkEnd->SetChecked(true);
    KorvidForm->edtTo->SetText("192.0.2.12");
    KorvidForm->edtTimes->SetText("8");
    KorvidForm->edtTimeout->SetText("1000");
    KorvidForm->btnStart->Click();
    KorvidForm->SummaryClick(KorvidForm);
    results::SummaryWindow* summary = KorvidForm->SummaryWindow();
    summary->Refresh();
    summary->Select("192.0.2.4");
    settle.restart();
    while (settle.elapsed() < 250) {
        vcl::Application->ProcessMessages();
        QThread::msleep(10);
    }
    ok = Save(summary->Widget(), dir, "summary") && ok;
    return ok ? 0 : 1;
}
