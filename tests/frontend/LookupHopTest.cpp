// The one hop from the lookup thread into the window layer: the thread
// answers, posts its completion to the component's hidden window, the
// window's loop wakes for it on the GUI thread, and the echo's row and lines
// are written there. The ThreadSanitizer build runs this test with the
// window (its other window tests stay out of it).
#include <gtest/gtest.h>

#include <string>

#include "tests/frontend/KorvidFixture.h"

namespace {

using simnet::Host;

class LookupHopTest : public KorvidTest {};

TEST_F(LookupHopTest, EveryNameAnsweredOnTheLookupThreadReachesTheWindow) {
    resolver.Set("gw.example", {"10.1.2.3"});
    net.SetHost("10.1.2.3", Host{true, 5, 60, 0, -1});
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        Fill("gw.example", "2");
        Start();
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1][0], "10.1.2.3 [gw.example]");
        EXPECT_EQ(rows[1][4], "Received");
        EXPECT_EQ(Lines().size(), 8u);
        EXPECT_TRUE(Idle());
    }
}

}  // namespace
