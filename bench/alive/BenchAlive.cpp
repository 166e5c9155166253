// How alive the main window stays while its echoes wait, and what a screen
// reader listening to it costs, measured on the real program:
//
//   - accessibility round trip (p50/p95): an extents query on the main
//     window, sent over the accessibility bus, while 4000 ms echoes to a
//     silent test host wait;
//   - expose to repaint: an X window of ours over the main window is taken
//     away; from then until the program has painted again;
//   - Stop to Idle: from a click on Stop (xdotool, through the X server)
//     during such an echo to the run's end;
//   - a loopback range run's CPU per echo with a client listening to the
//     events a screen reader listens to, and without one (and the events
//     per echo it received).
//
// With --flood N the silent host is 192.0.2.2 on a test host of its own,
// which sends us N packets a second that carry the waiting echo's
// identifier and are not its answer (wrong sequence numbers from it, the
// right one from a third party): the first three figures then say how the
// window and Stop fare under such a flood.
//
// Everything is its own: it refuses to run outside a network namespace of
// its own (scripts/netns-run), makes a test namespace where 127.0.0.2 never
// answers, and starts an X server (Xvfb), a session D-Bus (dbus-launch) and
// the accessibility bus (at-spi-bus-launcher). The program runs in child
// processes, on the xcb platform, with accessibility on.
//
//   bench_alive [--queries N] [--exposes N] [--range N] [--flood N] [--datagram 1]
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/Korvid.h"
#include "frontend/Korvid1.h"
#include "platform/vcl/Vcl.h"
#include "platform/vcl/WaitGate.h"
#include "tests/platform/icmp/Flooder.h"
#include "tests/support/display/Xvfb.h"
#include "tests/support/netns/TestNet.h"

extern char** environ;

namespace {

double NowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

pid_t Spawn(std::vector<std::string> argv, int outFd = -1, bool quiet = true) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    pollfd p{fd, POLLIN, 0};
    char c;
    const double end = NowMs() + timeoutMs;
    while (NowMs() < end && ::poll(&p, 1, static_cast<int>(end - NowMs()) + 1) > 0) {
        if (::read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

// --- The program's side ------------------------------------------------------

enum class Mode { Silent, Range };
Mode childMode = Mode::Silent;
const char* silentHost = "127.0.0.2";
int childRange = 0;
int reportFd = -1;

void Report(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(reportFd, l.data(), l.size()) < 0) ::_exit(3);
}

void ChildPrepare() {
    // Time for the accessibility bus to take the program in before it starts.
    QTimer::singleShot(childMode == Mode::Silent ? 2000 : 300, [] {
        TKorvidForm* form = KorvidForm;
        if (childMode == Mode::Silent) {
            form->edtFrom->SetText(silentHost);
            form->edtTimes->SetText("0");
            form->edtTimeout->SetText("4000");
            QTimer::singleShot(300, [form] {
                QWidget* stop = form->btnStop->Widget();
                const QPoint c = stop->mapToGlobal(stop->rect().center());
                const QRect g = form->Widget()->geometry();
                std::ostringstream s;
                s << "ready " << (vcl::waitgate::Active() ? 1 : 0) << ' ' << form->Widget()->winId() << ' '
                  << c.x() << ' ' << c.y() << ' ' << g.x() << ' ' << g.y() << ' ' << g.width() << ' '
                  << g.height();
                Report(s.str());
            });
            form->btnStart->Click();
            char line[64];
            std::snprintf(line, sizeof line, "idle %.3f", NowMs());
            Report(line);
        } else {
            form->edtFrom->SetText("127.0.0.1");
            form->edtTimes->SetText("1");
            form->edtTimeout->SetText("4000");
            form->chkEnd->SetChecked(true);
            form->edtTo->SetText(NumberToDotted(0x7F000001 + childRange - 1));
            const double before = CpuSeconds();
            form->btnStart->Click();
            char line[96];
            std::snprintf(line, sizeof line, "cpu %.6f %d", CpuSeconds() - before,
                          form->ListView1->Items().Count());
            Report(line);
        }
        vcl::Application->Terminate();
    });
}

struct Child {
    pid_t pid = -1;
    int fd = -1;
};

Child StartProgram(Mode mode, int range = 0) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        reportFd = fds[1];
        childMode = mode;
        childRange = range;
        qAddPreRoutine(ChildPrepare);
        int argc = 1;
        char name[] = "korvid";
        char* argv[] = {name, nullptr};
        ::_exit(KorvidMain(argc, argv));
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

void EndProgram(Child& c) {
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(c.pid, nullptr, WNOHANG) == c.pid) {
            ::close(c.fd);
            return;
        }
        ::usleep(20000);
    }
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, nullptr, 0);
    ::close(c.fd);
}

// --- The client's side -------------------------------------------------------

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

std::atomic<long long> eventsSeen{0};
void OnEvent(AtspiEvent* event, void*) {
    ++eventsSeen;
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

int Arg(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int queries = Arg(argc, argv, "--queries", 100);
    const int exposes = Arg(argc, argv, "--exposes", 20);
    const int range = Arg(argc, argv, "--range", 10000);
    const int flood = Arg(argc, argv, "--flood", 0);
    const bool datagram = Arg(argc, argv, "--datagram", 0) != 0;
    const std::string problem = testnet::IsolationProblem();
    if (!problem.empty()) {
        std::fprintf(stderr, "bench_alive: refusing to run: %s (use scripts/netns-run)\n", problem.c_str());
        return 2;
    }
    testnet::TestNet net;
    net.DropEchoRequests(nullptr, "127.0.0.2");
    net.AllowDatagramIcmp(datagram);
    std::optional<hostile::Flooder> flooder;
    if (flood > 0) {
        testnet::TestNet::Host& host = net.AddHost("flood");
        net.Link(nullptr, "192.0.2.1/24", &host, "192.0.2.2/24");
        silentHost = "192.0.2.2";
        // 192.0.2.1 (us) and 192.0.2.77 (the third party), in network byte order.
        flooder.emplace(net, host, __builtin_bswap32(0xc0000201u), __builtin_bswap32(0xc000024du), flood);
    }

    // An X server, a session bus and the accessibility bus of our own.
    testdisplay::Xvfb xvfb;
    const std::string display = xvfb.Display();
    if (display.empty()) {
        std::fprintf(stderr, "bench_alive: no Xvfb\n");
        return 1;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    int dfds[2];
    if (::pipe(dfds) != 0) return 1;
    const pid_t launch = Spawn({"dbus-launch"}, dfds[1]);
    ::close(dfds[1]);
    std::string busAddress;
    pid_t busPid = -1;
    for (std::string line; !(line = ReadLine(dfds[0], 10000)).empty();) {
        if (line.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) busAddress = line.substr(25);
        if (line.rfind("DBUS_SESSION_BUS_PID=", 0) == 0) busPid = std::atoi(line.c_str() + 21);
    }
    ::close(dfds[0]);
    ::waitpid(launch, nullptr, 0);
    if (busAddress.empty()) {
        std::fprintf(stderr, "bench_alive: dbus-launch gave no bus\n");
        return 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    const pid_t a11yBus = Spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    ::usleep(500000);
    // The registry is started on demand by the bus, which does not work
    // inside our namespaces: start it ourselves.
    const pid_t registry = Spawn({"/usr/libexec/at-spi2-registryd"});
    // Until it owns its name, a call to it would make the bus start one on
    // demand, which never answers here.
    bool registered = false;
    for (int i = 0; i < 100 && !registered; ++i) {
        ::usleep(50000);
        FILE* p = ::popen(
            "a=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
            "org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ') && "
            "dbus-send --bus=\"$a\" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:org.a11y.atspi.Registry 2>/dev/null",
            "r");
        char out[128] = {0};
        if (p) {
            const size_t n = std::fread(out, 1, sizeof out - 1, p);
            out[n] = 0;
            ::pclose(p);
        }
        registered = std::strstr(out, "true") != nullptr;
    }
    if (!registered) std::fprintf(stderr, "bench_alive: the accessibility registry did not start\n");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    ::setenv("QT_ACCESSIBILITY", "1", 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    if (atspi_init() < 0) {
        std::fprintf(stderr, "bench_alive: libatspi did not start\n");
        return 1;
    }

    std::printf("4000 ms echoes to a silent test host (%s) on a %s ICMP socket, on Xvfb %s\n", silentHost,
                datagram ? "datagram" : "raw", display.c_str());
    if (flooder)
        std::printf("  under a flood of %d foreign packets a second carrying the echo's identifier\n", flood);
    Child program = StartProgram(Mode::Silent);
    std::istringstream ready(ReadLine(program.fd, 20000));
    std::string word;
    int inWait = 0, stopX = 0, stopY = 0, gx = 0, gy = 0, gw = 0, gh = 0;
    unsigned long winId = 0;
    ready >> word >> inWait >> winId >> stopX >> stopY >> gx >> gy >> gw >> gh;
    if (word != "ready" || !inWait) {
        std::fprintf(stderr, "bench_alive: the program did not start its echo\n");
        return 1;
    }
    // The flood's rate from here, while the echoes wait, to the end of the run.
    const long long floodBefore = flooder ? flooder->Sent() : 0;
    const double floodFrom = NowMs();

    // Straight to the program over the accessibility bus: its root's first
    // child is the main window; each query asks for that window's extents.
    std::vector<double> trips;
    {
        DBusError err;
        dbus_error_init(&err);
        DBusConnection* bus = nullptr;
        {
            FILE* p = ::popen(
                "dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus "
                "org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' \\n'",
                "r");
            char address[512] = {0};
            if (p) {
                const size_t n = std::fread(address, 1, sizeof address - 1, p);
                address[n] = 0;
                ::pclose(p);
            }
            bus = dbus_connection_open_private(address, &err);
            if (bus && !dbus_bus_register(bus, &err)) bus = nullptr;
        }
        // The program's connection: the one whose root answers with a child.
        std::string app;
        std::string framePath;
        const auto call = [&](const std::string& dest, const std::string& path, const char* iface,
                              const char* method, int argType, const void* arg) -> DBusMessage* {
            DBusMessage* m = dbus_message_new_method_call(dest.c_str(), path.c_str(), iface, method);
            if (argType != DBUS_TYPE_INVALID) dbus_message_append_args(m, argType, arg, DBUS_TYPE_INVALID);
            DBusError e;
            dbus_error_init(&e);
            DBusMessage* r = dbus_connection_send_with_reply_and_block(bus, m, 5000, &e);
            dbus_message_unref(m);
            dbus_error_free(&e);
            return r;
        };
        for (int attempt = 0; bus && attempt < 50 && app.empty(); ++attempt) {
            DBusMessage* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "ListNames", DBUS_TYPE_INVALID, nullptr);
            std::vector<std::string> candidates;
            if (names) {
                DBusMessageIter it, arr;
                dbus_message_iter_init(names, &it);
                dbus_message_iter_recurse(&it, &arr);
                while (dbus_message_iter_get_arg_type(&arr) == DBUS_TYPE_STRING) {
                    const char* n = nullptr;
                    dbus_message_iter_get_basic(&arr, &n);
                    if (n[0] == ':' && std::strcmp(n, dbus_bus_get_unique_name(bus)) != 0)
                        candidates.push_back(n);
                    dbus_message_iter_next(&arr);
                }
                dbus_message_unref(names);
            }
            for (const std::string& c : candidates) {
                const dbus_int32_t index = 0;
                DBusMessage* r = call(c, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible",
                                      "GetChildAtIndex", DBUS_TYPE_INT32, &index);
                if (!r) continue;
                DBusMessageIter it, ref;
                if (dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                    dbus_message_iter_init(r, &it) &&
                    dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRUCT) {
                    dbus_message_iter_recurse(&it, &ref);
                    dbus_message_iter_next(&ref);
                    const char* path = nullptr;
                    if (dbus_message_iter_get_arg_type(&ref) == DBUS_TYPE_OBJECT_PATH) {
                        dbus_message_iter_get_basic(&ref, &path);
                        if (path && std::strcmp(path, "/org/a11y/atspi/null") != 0) {
                            app = c;
                            framePath = path;
                        }
                    }
                }
                dbus_message_unref(r);
                if (!app.empty()) break;
            }
            if (app.empty()) ::usleep(100000);
        }
        if (app.empty()) std::fprintf(stderr, "bench_alive: the program is not on the accessibility bus\n");
        for (int i = 0; i < queries && !app.empty(); ++i) {
            const dbus_uint32_t screenCoords = 0;
            const double t0 = NowMs();
            DBusMessage* r = call(app, framePath, "org.a11y.atspi.Component", "GetExtents", DBUS_TYPE_UINT32,
                                  &screenCoords);
            const double took = NowMs() - t0;
            if (r && dbus_message_get_type(r) == DBUS_MESSAGE_TYPE_METHOD_RETURN) trips.push_back(took);
            if (r) dbus_message_unref(r);
            ::usleep(30000);
        }
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
        dbus_error_free(&err);
    }

    // Cover the window with one of ours, then take it away: from then until
    // the X server shows the window's own pixels again, read back through
    // the server. The point is in the log pane, which is silver.
    std::vector<double> repaints;
    xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const auto pixelAt = [x, screen](int px, int py) -> std::optional<uint32_t> {
        xcb_get_image_reply_t* r =
            xcb_get_image_reply(x,
                                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                              static_cast<int16_t>(px), static_cast<int16_t>(py), 1, 1, ~0u),
                                nullptr);
        if (!r) return std::nullopt;
        uint32_t v = 0;
        std::memcpy(&v, xcb_get_image_data(r), std::min<int>(4, xcb_get_image_data_length(r)));
        free(r);
        return v & 0xFFFFFF;
    };
    const int px = gx + gw / 2;
    const int py = gy + gh - 20;
    const std::optional<uint32_t> own = pixelAt(px, py);
    const xcb_window_t cover = xcb_generate_id(x);
    const uint32_t coverColour = own && *own == 0x000000 ? 0xFFFFFF : 0x000000;
    const uint32_t values[] = {coverColour, 1};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, cover, screen->root, static_cast<int16_t>(gx),
                      static_cast<int16_t>(gy), static_cast<uint16_t>(gw), static_cast<uint16_t>(gh), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    for (int i = 0; i < exposes && own; ++i) {
        xcb_map_window(x, cover);
        free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        ::usleep(60000);
        xcb_unmap_window(x, cover);
        free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        const double t0 = NowMs();
        while (NowMs() - t0 < 5000) {
            if (pixelAt(px, py) == own) {
                repaints.push_back(NowMs() - t0);
                break;
            }
            ::usleep(500);
        }
        ::usleep(140000 + (i % 7) * 37000);  // at different moments of the 4 s echo
    }
    xcb_destroy_window(x, cover);
    xcb_disconnect(x);

    // Stop, clicked through the X server.
    const double stopAt = NowMs();
    const pid_t click =
        Spawn({"xdotool", "mousemove", std::to_string(stopX), std::to_string(stopY), "click", "1"});
    double idleAt = -1;
    for (int i = 0; i < 20 && idleAt < 0; ++i) {
        std::istringstream line(ReadLine(program.fd, 5000));
        line >> word;
        if (word == "idle") line >> idleAt;
    }
    ::waitpid(click, nullptr, 0);
    EndProgram(program);
    if (flooder)
        std::printf("  flood sent                 %7.0f packets a second over the run\n",
                    static_cast<double>(flooder->Sent() - floodBefore) * 1000.0 / (NowMs() - floodFrom));
    flooder.reset();

    std::printf("  accessibility round trip   p50 %7.1f ms   p95 %7.1f ms   (%zu queries; target 50 ms)\n",
                Percentile(trips, 0.5), Percentile(trips, 0.95), trips.size());
    std::printf(
        "  expose to repaint          p50 %7.1f ms   p95 %7.1f ms   (%zu exposes, as the X server shows it; "
        "target 50 ms)\n",
        Percentile(repaints, 0.5), Percentile(repaints, 0.95), repaints.size());
    std::printf(
        "  Stop to Idle                   %7.1f ms   (click through xdotool, its start included; target 50 "
        "ms)\n",
        idleAt < 0 ? -1.0 : idleAt - stopAt);

    // A loopback range run, without and with a listening client.
    double perEcho[2] = {0, 0};
    long long events = 0;
    int rows[2] = {0, 0};
    for (int listening = 0; listening < 2; ++listening) {
        std::thread loop;
        std::vector<AtspiEventListener*> listeners;
        if (listening) {
            for (const char* type :
                 {"object:text-changed", "object:children-changed", "object:property-change",
                  "object:state-changed", "object:text-caret-moved", "object:text-selection-changed"}) {
                AtspiEventListener* l = atspi_event_listener_new(&OnEvent, nullptr, nullptr);
                atspi_event_listener_register(l, type, nullptr);
                listeners.push_back(l);
            }
            eventsSeen = 0;
            loop = std::thread([] { atspi_event_main(); });
        }
        Child run = StartProgram(Mode::Range, range);
        std::istringstream line(ReadLine(run.fd, 600000));
        double cpu = 0;
        line >> word >> cpu >> rows[listening];
        EndProgram(run);
        perEcho[listening] = rows[listening] > 0 ? cpu / rows[listening] * 1e6 : -1;
        if (listening) {
            ::usleep(500000);
            events = eventsSeen.load();
            atspi_event_quit();
            loop.join();
            for (AtspiEventListener* l : listeners) g_object_unref(l);
        }
    }
    std::printf(
        "  range run, %d loopback echoes: CPU per echo %.1f us without a client, %.1f us with one "
        "listening (%.2fx; target <= 1.5x); %lld events reached the client (%.3f per echo)\n",
        range, perEcho[0], perEcho[1], perEcho[0] > 0 ? perEcho[1] / perEcho[0] : -1.0, events,
        rows[1] > 0 ? static_cast<double>(events) / rows[1] : -1.0);

    if (registry > 0) ::kill(registry, SIGTERM);
    if (a11yBus > 0) ::kill(a11yBus, SIGTERM);
    if (busPid > 0) ::kill(busPid, SIGTERM);
    xvfb.Stop();
    if (a11yBus > 0) ::waitpid(a11yBus, nullptr, 0);
    if (registry > 0) ::waitpid(registry, nullptr, 0);
    return 0;
}
