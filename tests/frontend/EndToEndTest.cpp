// The window over the real ICMP library and the system resolver, inside a
// network namespace of the test's own: test hosts on a veth link answer or
// drop echoes as the test sets them up.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/frontend/KorvidNetFixture.h"

namespace {

using EndToEndTest = KorvidNetTest;

TEST_F(EndToEndTest, RangeOverThreeTestHostsWhereOnlyTheMiddleAnswers) {
    testnet::TestNet::Host& hosts = net->AddHost("hosts");
    // One host carries all three addresses on its end of the link, whose interface name comes back
    // as the second value.
    const auto [here, there] = net->Link(nullptr, "192.0.2.254/24", &hosts, "192.0.2.1/24");
    net->Ip(&hosts, {"addr", "add", "192.0.2.2/24", "dev", there});
    net->Ip(&hosts, {"addr", "add", "192.0.2.3/24", "dev", there});
    // The middle address is left out of the drop list, so the host's own kernel answers for it.
    net->DropEchoRequests(&hosts, "192.0.2.1, 192.0.2.3");

    form->edtFrom->SetText("192.0.2.1");
    // The start address has to be in place first, since the box does not stay checked without a
    // valid one.
    form->chkEnd->SetChecked(true);
    form->edtTo->SetText("192.0.2.3");
    // Each of the two silent addresses costs this wait, so the run takes at least about 600 ms.
    form->edtTimeout->SetText("300");
    // The click returns only when the run is over, so the checks below can read the finished list
    // and log without waiting.
    form->btnStart->Click();

    ASSERT_EQ(form->ListView1->Items().Count(), 3);
    // The columns after the address: round trip time, time to live, type, status and reply size.
    const std::vector<std::string> lost = {"*", "*", "*", "ERROR: Request timed out", "*"};
    auto expectLost = [&](int i, const std::string& address) {
        std::vector<std::string> want{address};
        want.insert(want.end(), lost.begin(), lost.end());
        EXPECT_EQ(Rows()[i], want);
    };
    expectLost(0, "192.0.2.1");
    expectLost(2, "192.0.2.3");
    const auto middle = Rows()[1];
    // Stops the test here if the row is short, before the indexing below could read past its end.
    ASSERT_EQ(middle.size(), 6u);
    EXPECT_EQ(middle[0], "192.0.2.2");
    // The time depends on the machine, so any whole number will do, 0 included.
    EXPECT_TRUE(std::regex_match(middle[1], std::regex("[0-9]+")));
    EXPECT_EQ(middle[2], "64") << "a Linux host answers with TTL 64";
    EXPECT_EQ(middle[3], "Type (0)");
    EXPECT_EQ(middle[4], "Received");
    EXPECT_EQ(middle[5], "64");

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Sending 64 bytes to 192.0.2.1, ERROR: Request timed out");
    EXPECT_EQ(lines[2], "64 Bytes Transmitted, 0 bytes received , 100 % Packet Loss");
    EXPECT_EQ(lines[4], "Sending 64 bytes to 192.0.2.2, Received 64 bytes ");
    EXPECT_EQ(lines[5], "Statistics for 192.0.2.2");
    EXPECT_TRUE(std::regex_match(
        lines[6], std::regex("64 Bytes Transmitted, 64 Bytes Received in [0-9]+ msecs , 0 % Packet Loss")))
        << lines[6];
    EXPECT_EQ(lines[8], "Sending 64 bytes to 192.0.2.3, ERROR: Request timed out");
    EXPECT_EQ(lines[11], "");
}

// With the end box left unchecked, the repeat count decides the number of rows: two echoes to the
// same host.
TEST_F(EndToEndTest, SingleHostRunOnLocalhost) {
    form->edtFrom->SetText("localhost");
    form->edtTimes->SetText("2");
    form->btnStart->Click();
    // The lookup goes through the resolver thread; the run waits for it.
    ASSERT_EQ(form->ListView1->Items().Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const auto row = Rows()[i];
        EXPECT_EQ(row[0], "127.0.0.1 [localhost]");
        EXPECT_EQ(row[4], "Received");
    }
    const auto lines = Lines();
    // Statistics follow each echo rather than the whole run, so two echoes give 2 * 4 lines.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Sending 64 bytes to 127.0.0.1 [localhost], Received 64 bytes ");
    // The heading uses the name as typed, while the rows and the echo line put the resolved
    // address before it.
    EXPECT_EQ(lines[1], "Statistics for localhost");
    EXPECT_TRUE(form->btnStart->Enabled());
}

}  // namespace
