// Takes pictures of the main window during a sweep and of the about box, for
// the README. The sweep runs over the simulated network of the tests, so no
// packet is sent; addresses are those of the documentation ranges.
//
//     screenshot OUTPUT_DIR
//
// On a screen scaled 2x (QT_SCALE_FACTOR=2) the pictures are taken at that
// density and named NAME@2x.png.
#include <QApplication>
#include <QPixmap>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <string>

#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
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
    return ok ? 0 : 1;
}
