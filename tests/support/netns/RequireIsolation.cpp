// Linked into every test binary that sends real packets or name queries:
// unless the process runs in a network namespace of its own with nothing but
// loopback (scripts/netns-run makes one), every test is skipped, saying why.
// Such a binary started by hand from a shell then sends nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/netns/TestNet.h"

namespace {

class RequireIsolation : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string problem = testnet::IsolationProblem();
        if (!problem.empty()) GTEST_SKIP() << problem;
    }
};

[[maybe_unused]] ::testing::Environment* const g_isolation =
    ::testing::AddGlobalTestEnvironment(new RequireIsolation);

}  // namespace
