// The windows over the real ICMP library and the system resolver, inside a
// network namespace of the test's own; a test that cannot have one is
// skipped, saying why.
#pragma once

#include <optional>
#include <string>

#include "platform/icmp/IcmpModule.h"
#include "tests/frontend/KorvidFixture.h"
#include "tests/support/netns/TestNet.h"

class KorvidNetTest : public KorvidWindowTest {
protected:
    void SetUp() override {
        const std::string problem = testnet::IsolationProblem();
        if (!problem.empty()) GTEST_SKIP() << "not isolated: " << problem;
        VclTest::SetUp();
        // Before the window: its ICMP socket belongs to the namespace it is
        // opened in.
        net.emplace();
        BeforeForms();
        OpenForms();
    }
    // What the namespace needs, and the ICMP library the engine is to load,
    // before the window opens.
    virtual void BeforeForms() { icmpapi::RegisterIcmpModule(); }
    void TearDown() override {
        KorvidWindowTest::TearDown();
        net.reset();
    }

    std::optional<testnet::TestNet> net;
};
