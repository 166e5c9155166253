#include "frontend/Korvid.h"

#include <QGuiApplication>

#include <exception>

#include "engine/icmp.h"
#include "frontend/Korvid1.h"
#include "frontend/PelkoAbot.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/icmp/IcmpModule.h"
#include "platform/icmp/IcmpPermission.h"
#include "platform/vcl/Vcl.h"
#include "results/run/RunCache.h"
#include "results/run/RunEcho.h"

int KorvidMain(int& argc, char** argv) {
    // Before the toolkit loads anything: a raw ICMP socket needs a privilege
    // that nothing else in the program may keep.
    icmpapi::ReserveRawSocketAndDropPrivilege();
    // The echo engine loads "icmp.dll" by name; the ICMP library puts itself
    // in the module table under that name.
    icmpapi::RegisterIcmpModule();
    // Lets Wayland desktops match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.vantrel.Vantrel"));
    vcl::TApplication application(argc, argv);
    // The title of message and error boxes is the program's name, not the
    // binary's ("korvid"); a form or later code may still set another.
    vcl::Application->SetTitle("Korvid");
    try {
        vcl::Application->Initialize();
        // Run files that a program which died left in the run cache; a cache
        // that cannot be had is reported by the first Start.
        try {
            run::RemoveOrphanRuns(run::RunCacheFolder());
        } catch (const run::ERunError&) {
        }
        vcl::Application->CreateForm(KorvidForm);
        vcl::Application->CreateForm(AboutBox);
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
