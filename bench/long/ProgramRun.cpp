// The program from its own main routine to its end, with runs in between:
// KorvidMain starts up as it always does, a timer then drives the window
// through a sweep and a single-host run on a host name (so the lookup's
// worker takes part), and the Exit button ends it. Open file descriptors
// and threads are counted before KorvidMain and after it has returned.
// scripts/valgrind runs this under memcheck for the leak check.
//
// It runs only inside a network namespace of its own (scripts/netns-run),
// and sends only to 127.0.0.0/8 there.
//
//   program_run [--sweep N] [--echoes N]        (defaults 256 and 20)
//
// Exit status 0 when every row came out and nothing was left open.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "frontend/Korvid.h"
#include "frontend/Korvid1.h"
#include "platform/vcl/Vcl.h"
#include "tests/support/netns/TestNet.h"

namespace {

long gSweep = 256;
long gEchoes = 20;
long gSweepRows = -1;
long gHostRows = -1;
bool gDriven = false;

long Entries(const char* folder) {
    DIR* dir = ::opendir(folder);
    if (!dir) return -1;
    long n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n - (std::strcmp(folder, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own
}

void ListDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
        std::printf("  fd %s -> %s\n", e->d_name, target);
    }
    ::closedir(dir);
}

// What the user would do: a range, then a name, then Exit.
void Drive() {
    gDriven = true;
    TKorvidForm* form = KorvidForm;
    form->edtFrom->SetText("127.0.0.1");
    form->chkEnd->SetChecked(true);
    form->edtTo->SetText(NumberToDotted(0x7F000000 + static_cast<std::int32_t>(gSweep)));
    form->edtTimes->SetText("1");
    form->edtSize->SetText("64");
    form->edtTimeout->SetText("1000");
    form->btnStart->Click();
    gSweepRows = form->ListView1->Items().Count();

    form->chkEnd->SetChecked(false);
    form->edtFrom->SetText("localhost");  // from /etc/hosts, through the lookup's worker
    form->edtTimes->SetText(std::to_string(gEchoes));
    form->btnStart->Click();
    gHostRows = form->ListView1->Items().Count();

    form->SpeedButton1->Click();  // Exit
}

void ScheduleDrive() { QTimer::singleShot(0, &Drive); }

}  // namespace

// Runs inside the application object's constructor, before the forms exist;
// the timer fires once the program's message loop runs.
Q_COREAPP_STARTUP_FUNCTION(ScheduleDrive)

int main(int argc, char** argv) {
    bool usage = argc % 2 == 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sweep") == 0)
            gSweep = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--echoes") == 0)
            gEchoes = std::atol(argv[i + 1]);
        else
            usage = true;
    }
    if (usage || gSweep < 1 || gSweep > 65535 || gEchoes < 1 || gEchoes > 100000) {
        std::fprintf(stderr, "usage: program_run [--sweep 1..65535] [--echoes 1..100000]\n");
        return 2;
    }
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "program_run refuses to run: %s\n", problem.c_str());
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // Qt's event loop on the main thread runs on GLib's default main context,
    // which GLib makes once per process, with an eventfd, and never frees.
    // Made here first, it is part of what is open before.
    using ContextFunction = void* (*)();
    if (auto makeDefault = reinterpret_cast<ContextFunction>(::dlsym(RTLD_DEFAULT, "g_main_context_default")))
        makeDefault();

    const long fdsBefore = Entries("/proc/self/fd");
    const long threadsBefore = Entries("/proc/self/task");
    int qtArgc = 1;
    const int status = KorvidMain(qtArgc, argv);
    // A worker that has finished may take a moment to be gone from the list.
    long threadsAfter = Entries("/proc/self/task");
    for (int i = 0; i < 50 && threadsAfter > threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        threadsAfter = Entries("/proc/self/task");
    }
    const long fdsAfter = Entries("/proc/self/fd");

    const long sweepExpected = gSweep;  // 127.0.0.1 up to 127.0.0.0 + sweep
    std::printf("program: exit status %d; sweep rows %ld of %ld, host rows %ld of %ld\n", status, gSweepRows,
                sweepExpected, gHostRows, gEchoes);
    std::printf("program: open descriptors %ld before, %ld after; threads %ld before, %ld after\n", fdsBefore,
                fdsAfter, threadsBefore, threadsAfter);
    if (fdsAfter != fdsBefore) ListDescriptors();
    const bool ok = gDriven && status == 0 && gSweepRows == sweepExpected && gHostRows == gEchoes &&
                    fdsAfter == fdsBefore && threadsAfter == threadsBefore;
    std::printf("program: %s\n", ok ? "nothing left open" : "LEFT SOMETHING OPEN OR LOST ROWS");
    return ok ? 0 : 1;
}
