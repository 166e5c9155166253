/*
 * Exercises a module table with Win32-style calls, and the last error kept for each thread.
 * Modules are registered by name with a list of entry points, loaded to get a handle, asked for an
 * entry and freed again. The table is shared by the whole process, so the fixture restores the
 * defaults after each of its tests. Loads have to be paired with frees, because several tests
 * expect the count of loaded modules to end at 0.
 */
#include "platform/kernel/Kernel.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Two entry points told apart by their result: 42 or 7 shows which registration answered a call.
int Answer() { return 42; }
int Other() { return 7; }

class ModuleTable : public ::testing::Test {
protected:
    // Runs after a failed test too, so a replaced or removed module does not reach the next one.
    void TearDown() override { kernel::RestoreDefaultModules(); }
};

TEST_F(ModuleTable, TheTableKnowsNoModuleOfItsOwn) {
    kernel::RestoreDefaultModules();
    EXPECT_EQ(kernel::LoadLibraryA("icmp.dll"), nullptr) << "only a library registers itself";
    // 126 is the Win32 code ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(kernel::GetLastError(), 126u);
}

TEST_F(ModuleTable, RestoreBringsBackTheDefaultsAsRegisteredAndDropsTheRest) {
    kernel::RegisterDefaultModule("d.dll", {{"Answer", kernel::AsProc(&Answer)}});
    kernel::RegisterModule("d.dll", {{"Answer", kernel::AsProc(&Other)}});  // a test's stand-in
    kernel::RegisterModule("x.dll", {{"Answer", kernel::AsProc(&Other)}});
    kernel::RestoreDefaultModules();

    EXPECT_EQ(kernel::LoadLibraryA("x.dll"), nullptr);
    kernel::HMODULE d = kernel::LoadLibraryA("D.DLL");  // names match without case
    ASSERT_NE(d, nullptr);
    // 42 proves that the default is back; the replacement would give 7.
    EXPECT_EQ(reinterpret_cast<int (*)()>(kernel::GetProcAddress(d, "Answer"))(), 42);
    EXPECT_EQ(kernel::GetProcAddress(d, "NoSuchEntry"), nullptr);
    // 127 is ERROR_PROC_NOT_FOUND: the module is there but the entry is not.
    EXPECT_EQ(kernel::GetLastError(), 127u);
    EXPECT_NE(kernel::FreeLibrary(d), 0);

    // Unregistering takes the module out of the current table but not out of the defaults, so the
    // next restore finds it again.
    kernel::UnregisterModule("d.dll");
    EXPECT_EQ(kernel::LoadLibraryA("d.dll"), nullptr);
    kernel::RestoreDefaultModules();
    d = kernel::LoadLibraryA("d.dll");
    EXPECT_NE(d, nullptr) << "a removed default comes back";
    EXPECT_NE(kernel::FreeLibrary(d), 0);
    EXPECT_EQ(kernel::LoadedModuleCount(), 0);
}

TEST_F(ModuleTable, MissingModuleFailsWithModuleNotFound) {
    // Makes the name absent whatever was registered before.
    kernel::UnregisterModule("icmp.dll");
    EXPECT_EQ(kernel::LoadLibraryA("icmp.dll"), nullptr);
    EXPECT_EQ(kernel::GetLastError(), 126u);
    EXPECT_EQ(kernel::LoadLibraryA(nullptr), nullptr);
}

TEST_F(ModuleTable, LoadsAreCountedAndAStaleHandleIsRefused) {
    kernel::RegisterModule("x.dll", {{"Answer", kernel::AsProc(&Answer)}});
    kernel::RegisterModule("y.dll", {{"Answer", kernel::AsProc(&Other)}});
    kernel::HMODULE a = kernel::LoadLibraryA("x.dll");
    kernel::HMODULE b = kernel::LoadLibraryA("x.dll");
    EXPECT_EQ(a, b);
    // Both loads give the same handle but count separately, so each needs its own FreeLibrary.
    EXPECT_EQ(kernel::LoadedModuleCount(), 2);
    EXPECT_NE(kernel::FreeLibrary(a), 0);
    EXPECT_NE(kernel::GetProcAddress(b, "Answer"), nullptr);  // still one count held
    EXPECT_NE(kernel::FreeLibrary(b), 0);
    // The second free brought the count to 0, so a third is refused and the handle finds no
    // entries.
    EXPECT_EQ(kernel::FreeLibrary(b), 0);
    EXPECT_EQ(kernel::GetProcAddress(b, "Answer"), nullptr);

    // Modules loaded later never take a freed module's handle.
    for (int i = 0; i < 8; ++i) {
        const kernel::HMODULE y = kernel::LoadLibraryA("y.dll");
        EXPECT_NE(y, b);
        EXPECT_NE(kernel::FreeLibrary(y), 0);
    }
    EXPECT_EQ(kernel::GetProcAddress(b, "Answer"), nullptr);
    EXPECT_EQ(kernel::FreeLibrary(b), 0);
    EXPECT_EQ(kernel::LoadedModuleCount(), 0);
}

TEST_F(ModuleTable, ReplacedModuleKeepsServingItsHolders) {
    kernel::RegisterModule("x.dll", {{"F", kernel::AsProc(&Answer)}});
    kernel::HMODULE old = kernel::LoadLibraryA("x.dll");
    kernel::RegisterModule("x.dll", {{"F", kernel::AsProc(&Other)}});
    kernel::HMODULE fresh = kernel::LoadLibraryA("x.dll");
    // Registering a name again affects later loads only. The old handle still leads to Answer, the
    // new one to Other, and each is freed by itself.
    EXPECT_NE(old, fresh);
    EXPECT_EQ(reinterpret_cast<int (*)()>(kernel::GetProcAddress(old, "F"))(), 42);
    EXPECT_EQ(reinterpret_cast<int (*)()>(kernel::GetProcAddress(fresh, "F"))(), 7);
    kernel::FreeLibrary(old);
    kernel::FreeLibrary(fresh);
    EXPECT_EQ(kernel::LoadedModuleCount(), 0);
}

TEST(LastError, IsPerThread) {
    kernel::SetLastError(11010);
    // Starts at 1, so the 0 expected below can only come from the new thread's own value.
    DWORD seen = 1;
    std::thread([&] {
        seen = kernel::GetLastError();
        kernel::SetLastError(5);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(kernel::GetLastError(), 11010u);
}

}  // namespace
