// The two kinds of ICMP socket a handle may get, for tests that run each
// case over both; how to tell which one a handle really got; and the lab
// of the hostile-host tests: this namespace 192.0.2.1, the hostile host
// 192.0.2.2 and 192.0.2.3, and one ICMP handle of the kind the parameter
// names.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"
#include "tests/platform/icmp/HostileHost.h"
#include "tests/support/netns/TestNet.h"

namespace icmp_testing {

enum class Kind { Datagram, Raw };

// For INSTANTIATE_TEST_SUITE_P: the case names end in /Datagram or /Raw.
inline std::string KindName(const testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::Datagram ? "Datagram" : "Raw";
}

// Sockets of this namespace listed in /proc/net/icmp (datagram ICMP) or
// /proc/net/raw: the kind a handle really got.
inline int Listed(const char* path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines - 1;  // the heading
}

class HostileLab : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        const std::string problem = testnet::IsolationProblem();
        if (!problem.empty()) GTEST_SKIP() << "not isolated: " << problem;
        net_ = std::make_unique<testnet::TestNet>();
        testnet::TestNet::Host& host = net_->AddHost("hostile");
        const auto ends = net_->Link(nullptr, "192.0.2.1/24", &host, "192.0.2.2/24");
        net_->Ip(&host, {"addr", "add", "192.0.2.3/24", "dev", ends.second});
        host_ = &host;
        hostEnd_ = ends.second;
        net_->AllowDatagramIcmp(GetParam() == Kind::Datagram);
        responder_ = std::make_unique<hostile::HostileHost>(*net_, host);
        handle_ = icmpapi::IcmpCreateFile();
        ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << "last error " << kernel::GetLastError();
        ASSERT_EQ(Listed(GetParam() == Kind::Datagram ? "/proc/net/icmp" : "/proc/net/raw"), 1)
            << "the handle did not get the socket kind asked for";
    }
    void TearDown() override {
        if (handle_ != INVALID_HANDLE_VALUE) icmpapi::IcmpCloseHandle(handle_);
        responder_.reset();
        net_.reset();
    }

    std::unique_ptr<testnet::TestNet> net_;
    std::unique_ptr<hostile::HostileHost> responder_;
    testnet::TestNet::Host* host_ = nullptr;
    std::string hostEnd_;  // the hostile host's end of the link
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace icmp_testing
