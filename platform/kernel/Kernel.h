// Stand-in for the kernel's module loader and its per-thread last-error value.
//
// Modules are not files: they live in an in-process table keyed by name
// (case-insensitive, as the platform matches module names). The table knows
// no module of its own: a library that is part of the program registers
// itself as a default module (the ICMP library as "icmp.dll", see
// platform/icmp/IcmpModule.h), and the program's start-up calls that
// registration. Tests can put a scripted module in its place, remove it, or
// register one that lacks an entry point, and then restore the defaults.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/WinTypes.h"

namespace kernel {

struct Module;
using HMODULE = Module*;
using FARPROC = void (*)();

// The calling thread's last-error value. Every thread has its own; a new
// thread starts at 0.
DWORD GetLastError();
void SetLastError(DWORD code);

// Loads a module by name: a handle counted once per call, or nullptr (last
// error 126, module not found) when no module of that name is registered.
HMODULE LoadLibraryA(const char* name);
// An export of a loaded module, or nullptr (last error 127) when it has none
// of that name or the handle is not a loaded module.
FARPROC GetProcAddress(HMODULE handle, const char* name);
// Drops one count of the handle; non-zero on success.
BOOL FreeLibrary(HMODULE handle);

// The module instance of the program itself (for window classes).
extern const HINSTANCE HInstance;

// --- Module table (tests and start-up) ---------------------------------

struct Export {
    std::string name;
    FARPROC proc;
};

// Adds or replaces a module. A module that is still loaded keeps working
// for the holders of its handle until they free it.
void RegisterModule(const std::string& name, std::vector<Export> exports);
void UnregisterModule(const std::string& name);
// Adds or replaces a module and makes it one of the defaults, which
// RestoreDefaultModules puts back.
void RegisterDefaultModule(const std::string& name, std::vector<Export> exports);
// Puts the table back to its defaults: only the modules registered with
// RegisterDefaultModule, with the exports they were registered with.
void RestoreDefaultModules();
// How many LoadLibraryA counts are not yet freed, over all modules.
int LoadedModuleCount();

template <class F>
FARPROC AsProc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

}  // namespace kernel
