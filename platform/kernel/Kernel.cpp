#include "platform/kernel/Kernel.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>

namespace kernel {

namespace {

thread_local DWORD t_lastError = 0;

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_INVALID_HANDLE = 6;

std::string Key(const std::string& name) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

}  // namespace

// A loaded module: its exports as they were when it was loaded. A module
// that is replaced or removed from the table lives on for the holders of its
// handle, as a mapped file does.
struct Module {
    std::string name;
    std::vector<Export> exports;
    int loadCount = 0;
};

namespace {

// The module table is process-wide, as the platform's is.
struct Table {
    std::mutex mutex;
    std::map<std::string, std::vector<Export>> registered;
    std::map<std::string, std::vector<Export>> defaults;    // what RestoreDefaultModules puts back
    std::map<std::string, std::shared_ptr<Module>> loaded;  // by key, while counted
    std::vector<std::shared_ptr<Module>> retired;           // replaced while loaded
    // Freed for good. The records stay allocated, their exports dropped, so
    // no later module is given the address, and so the handle, of a freed
    // one: a stale handle keeps being refused.
    std::vector<std::shared_ptr<Module>> freed;
};

Table& TheTable() {
    static Table table;
    return table;
}

void ResetLocked(Table& t) { t.registered = t.defaults; }

// Finds the module record behind a handle, among the loaded ones.
std::shared_ptr<Module> FindLoadedLocked(Table& t, HMODULE handle) {
    for (auto& [key, module] : t.loaded)
        if (module.get() == handle) return module;
    for (auto& module : t.retired)
        if (module.get() == handle) return module;
    return nullptr;
}

}  // namespace

const HINSTANCE HInstance = &t_lastError;  // any address unique to the program will do

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

HMODULE LoadLibraryA(const char* name) {
    if (!name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const std::string key = Key(name);
    auto loaded = t.loaded.find(key);
    if (loaded != t.loaded.end()) {
        ++loaded->second->loadCount;
        return loaded->second.get();
    }
    auto registered = t.registered.find(key);
    if (registered == t.registered.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto module = std::make_shared<Module>();
    module->name = name;
    module->exports = registered->second;
    module->loadCount = 1;
    t.loaded[key] = module;
    return module.get();
}

FARPROC GetProcAddress(HMODULE handle, const char* name) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto module = FindLoadedLocked(t, handle);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (name) {
        for (const Export& e : module->exports)
            if (e.name == name && e.proc) return e.proc;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE handle) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto module = FindLoadedLocked(t, handle);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (--module->loadCount == 0) {
        std::erase_if(t.loaded, [&](const auto& entry) { return entry.second == module; });
        std::erase(t.retired, module);
        module->name.clear();
        module->exports.clear();
        module->exports.shrink_to_fit();
        t.freed.push_back(module);
    }
    return 1;
}

namespace {

// A loaded module whose table entry changes keeps serving its holders, but
// later loads must get the new entry.
void RetireLocked(Table& t, const std::string& key) {
    const auto loaded = t.loaded.find(key);
    if (loaded == t.loaded.end()) return;
    t.retired.push_back(loaded->second);
    t.loaded.erase(loaded);
}

}  // namespace

void RegisterModule(const std::string& name, std::vector<Export> exports) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const std::string key = Key(name);
    RetireLocked(t, key);
    t.registered[key] = std::move(exports);
}

void RegisterDefaultModule(const std::string& name, std::vector<Export> exports) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const std::string key = Key(name);
    RetireLocked(t, key);
    t.defaults[key] = exports;
    t.registered[key] = std::move(exports);
}

void UnregisterModule(const std::string& name) {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const std::string key = Key(name);
    RetireLocked(t, key);
    t.registered.erase(key);
}

void RestoreDefaultModules() {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    for (auto& [key, module] : t.loaded) t.retired.push_back(module);
    t.loaded.clear();
    ResetLocked(t);
}

int LoadedModuleCount() {
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    int count = 0;
    for (auto& [key, module] : t.loaded) count += module->loadCount;
    for (auto& module : t.retired) count += module->loadCount;
    return count;
}

}  // namespace kernel
