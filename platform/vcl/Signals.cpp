// SIGTERM, SIGINT and SIGHUP as the main form's close box.
//
// The signal handler only writes a byte to a pipe (write is safe in a
// handler; nothing of Qt is). The pipe's other end is watched on the GUI
// thread by a socket notifier, which the toolkit serves from every loop:
// the message loop, a run's ProcessMessages, a modal dialog's loop, and the
// restricted loop of an echo's wait. There it ends what is open (menus,
// dialogs), and closes the main form by the close event of its window, so
// that everything the close box does follows: during an echo's wait the
// wait ends at once and the close is handled after it; the run stops; the
// loop ends and the program returns from Run. A save under way is a call on
// the GUI thread that the notifier cannot interrupt: it finishes (or fails
// and removes its temporary file) before the signal is seen.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>

#include "platform/vcl/Vcl.h"
#include "platform/vcl/VclPrivate.h"

namespace vcl {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler; -1 while nothing is installed.
std::atomic<int> writeEnd{-1};

extern "C" void OnEndSignal(int) {
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a signal that has not been seen yet.
        const ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

// Ends the open menus and dialogs, then closes the main form as its close
// box would.
void CloseAsTheCloseBox() {
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i)
        QApplication::activePopupWidget()->close();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // A dialog already answered is hidden: its answer stands.
        auto* dialog = qobject_cast<QDialog*>(top);
        if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
    }
    if (!Application) return;
    TForm* main = Application->MainForm();
    QWindow* window = main && main->Widget() ? main->Widget()->windowHandle() : nullptr;
    if (!window || !main->Widget()->isVisible()) {
        Application->Terminate();
        return;
    }
    // Sent to the window, as the window system sends the close box: a wait
    // under way sees it there, ends and holds it for after the echo.
    QCloseEvent close;
    QCoreApplication::sendEvent(window, &close);
}

class Watcher {
public:
    Watcher(int readEnd, int writeFd) : readEnd_(readEnd), notifier_(readEnd, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Seen(); });
        writeEnd.store(writeFd);
        struct sigaction action {};
        action.sa_handler = &OnEndSignal;
        sigemptyset(&action.sa_mask);
        // Calls the program makes go on after the handler; a wait for an
        // echo's answer sees EINTR and waits on for the rest of its time.
        action.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], nullptr, &previous_[i]);
            // A signal ignored from the start (nohup ignores SIGHUP, a shell
            // SIGINT for a program started in the background) stays ignored.
            if (previous_[i].sa_handler == SIG_IGN) continue;
            sigaction(kSignals[i], &action, nullptr);
        }
    }
    ~Watcher() {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
        const int fd = writeEnd.exchange(-1);
        ::close(fd);
        ::close(readEnd_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    void Seen() {
        char bytes[64];
        while (::read(readEnd_, bytes, sizeof bytes) > 0) {
        }
        Guarded([] { CloseAsTheCloseBox(); });
    }

    int readEnd_;
    QSocketNotifier notifier_;
    struct sigaction previous_[std::size(kSignals)]{};
};

// Process-wide, as signal handlers are; made and removed on the GUI thread.
std::unique_ptr<Watcher> watcher;

}  // namespace

bool TApplication::CloseOnEndSignals() {
    if (watcher) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    watcher = std::make_unique<Watcher>(fds[0], fds[1]);
    return true;
}

void Internals::StopEndSignals() { watcher.reset(); }

}  // namespace vcl
