#include "frontend/Korvid.h"

#include <QGuiApplication>

#include <exception>

#include "engine/icmp.h"
#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/icmp/IcmpModule.h"
#include "platform/icmp/IcmpPermission.h"
#include "platform/kernel/Descriptors.h"
#include "platform/vcl/Vcl.h"
#include "results/run/RunCache.h"
#include "results/run/RunEcho.h"

namespace {

// Kept aside from the start, for a box that says the table is full: a box
// and what the toolkit opens for it need a few.
constexpr int kReservedDescriptors = 32;

}  // namespace

int KorvidMain(int& argc, char** argv) {
    // A long run with many windows open may need more descriptors than the
    // usual soft limit of 1024; the hard limit is there to be used.
    kernel::RaiseDescriptorLimit();
    // Before the toolkit loads anything: a raw ICMP socket needs a privilege
    // that nothing else in the program may keep.
    icmpapi::ReserveRawSocketAndDropPrivilege();
    // The echo engine loads "icmp.dll" by name; the ICMP library puts itself
    // in the module table under that name.
    icmpapi::RegisterIcmpModule();
    // Lets Wayland desktops match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vantrel.Vantrel"));
    vcl::TApplication application(argc, argv);
    // The descriptors held aside below go back when the program ends, on
    // every way out.
    struct GiveReserveBack {
        ~GiveReserveBack() { kernel::ReserveDescriptors(0); }
    } giveReserveBack;
    // The title of message and error boxes is the program's name, not the
    // binary's ("korvid"); a form or later code may still set another.
    vcl::Application->SetTitle("Korvid");
    try {
        // A session that ends or a terminal that closes ends the program as
        // its close box does, saves finished and no temporary file left.
        // Without a pipe to be had the signals keep their usual effect, and
        // start-up goes on to report what else is missing.
        vcl::Application->CloseOnEndSignals();
        vcl::Application->Initialize();
        // Run files that a program which died left in the run cache; a cache
        // that cannot be had is reported by the first Start.
        try {
            run::RemoveOrphanRuns(run::RunCacheFolder());
        } catch (const run::ERunError&) {
        }
        vcl::Application->CreateForm(KorvidForm);
        vcl::Application->CreateForm(AboutBox);
        // Once the windows and their socket have what they need, a few are
        // held aside so that a table full later can still be reported.
        kernel::ReserveDescriptors(kReservedDescriptors);
    } catch (const ENoPingHandle& e) {
        // The engine's message stays as it is; the box's details say why no
        // ICMP socket could be had on this machine and what fixes it.
        vcl::Application->HandleException(e, icmpapi::DescribeIcmpPermission(icmpapi::ReadIcmpPermission()));
        return 1;
    } catch (const std::exception& e) {
        // Start-up has no handler of its own: the error is shown and the
        // program ends without its window.
        vcl::Application->HandleException(e);
        return 1;
    }
    vcl::Application->Run();
    return 0;
}
