// Stand-in for the kernel's module loader and its per-thread last-error value.
//
// Modules are not files: they live in an in-process table keyed by name
// (case-insensitive, as the platform matches module names). "icmp.dll" is in
// the table by default and names the Linux ICMP library (platform/icmp). Tests
// can put a scripted module in its place, remove it, or register one that
// lacks an entry point, and then restore the defaults.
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
FARPROC GetProcAddress(HMODULE module, const char* name);
// Drops one count of the handle; non-zero on success.
BOOL FreeLibrary(HMODULE module);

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
// Puts the table back to its start: only the built-in modules.
void RestoreDefaultModules();
// How many LoadLibraryA counts are not yet freed, over all modules.
int LoadedModuleCount();

template <class F>
FARPROC AsProc(F* f) { return reinterpret_cast<FARPROC>(f); }

}  // namespace kernel
