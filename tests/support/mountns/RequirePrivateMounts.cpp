// Linked into every test binary that mounts file systems: unless the process
// runs in a mount namespace of its own (scripts/mntns-run makes one), every
// test is skipped, saying why. Such a binary started by hand from a shell
// then mounts nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/mountns/TinyFs.h"

namespace {

class RequirePrivateMounts : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string problem = mountns::IsolationProblem();
        if (!problem.empty()) GTEST_SKIP() << problem;
    }
};

[[maybe_unused]] ::testing::Environment* const g_isolation =
    ::testing::AddGlobalTestEnvironment(new RequirePrivateMounts);

}  // namespace
