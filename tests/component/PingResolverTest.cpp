// Lookups through the system resolver; run inside network and mount
// namespaces of their own (scripts/netns-run), with the test hosts file and
// resolver configuration in place of the machine's, so no query can leave
// the machine and "localhost" is the same on every machine.
#include <gtest/gtest.h>

#include <vector>

#include "component/Ping.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/ScriptedIcmp.h"

namespace {

struct Observer : rtl::TObject {
    std::vector<int> errors;
    void Done(rtl::TObject*, std::uint16_t error) { errors.push_back(error); }
};

TEST(PingSystemResolver, LocalhostResolvesAndAnInvalidNameFails) {
    simnet::ScriptedIcmp net;
    TPing ping(nullptr);
    Observer o;
    ping.SetOnDnsLookupDone(TDnsLookupDone::Of<&Observer::Done>(&o));

    ping.DnsLookup("localhost");
    ASSERT_TRUE(PumpUntil([&] { return !o.errors.empty(); }, 15000));
    EXPECT_EQ(o.errors[0], 0);
    EXPECT_EQ(ping.DnsResult(), "127.0.0.1");

    ping.DnsLookup("no-such-host.invalid");
    ASSERT_TRUE(PumpUntil([&] { return o.errors.size() == 2; }, 15000));
    EXPECT_NE(o.errors[1], 0);
    EXPECT_EQ(ping.DnsResult(), "");
}

}  // namespace
