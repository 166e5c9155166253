// The ICMP library in the module table: what the echo engine loads by name.
// Nothing here opens a socket.
#include "platform/icmp/IcmpModule.h"

#include <gtest/gtest.h>

#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"

namespace {

class IcmpModule : public ::testing::Test {
protected:
    void TearDown() override { kernel::RestoreDefaultModules(); }
};

TEST_F(IcmpModule, IcmpDllIsThereOnceRegisteredAndNamesTheIcmpLibrary) {
    icmpapi::RegisterIcmpModule();
    kernel::HMODULE m = kernel::LoadLibraryA("ICMP.DLL");  // names match without case
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(kernel::GetProcAddress(m, "IcmpSendEcho"), kernel::AsProc(&icmpapi::IcmpSendEcho));
    EXPECT_EQ(kernel::GetProcAddress(m, "IcmpCreateFile"), kernel::AsProc(&icmpapi::IcmpCreateFile));
    EXPECT_EQ(kernel::GetProcAddress(m, "IcmpCloseHandle"), kernel::AsProc(&icmpapi::IcmpCloseHandle));
    EXPECT_EQ(kernel::GetProcAddress(m, "NoSuchEntry"), nullptr);
    EXPECT_EQ(kernel::GetLastError(), 127u);
    EXPECT_NE(kernel::FreeLibrary(m), 0);
    EXPECT_EQ(kernel::LoadedModuleCount(), 0);
}

TEST_F(IcmpModule, AScriptedStandInGivesWayToTheLibraryOnRestore) {
    icmpapi::RegisterIcmpModule();
    kernel::RegisterModule("icmp.dll", {});  // a stand-in without entry points
    kernel::RestoreDefaultModules();
    kernel::HMODULE m = kernel::LoadLibraryA("icmp.dll");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(kernel::GetProcAddress(m, "IcmpSendEcho"), kernel::AsProc(&icmpapi::IcmpSendEcho));
    EXPECT_NE(kernel::FreeLibrary(m), 0);
}

}  // namespace
