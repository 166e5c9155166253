// The fix the start-up box offers: the command must be one the user can run
// as it stands, in sight before the reasons.
#include "platform/icmp/IcmpPermission.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using icmpapi::DescribeIcmpPermission;
using icmpapi::IcmpPermission;

IcmpPermission Refused(bool fileHasNetRaw, bool haveSudo) {
    IcmpPermission p;
    p.pingGroupRange = "1 0";
    p.groups = "1000";
    p.fileHasNetRaw = fileHasNetRaw;
    p.program = "/home/u/vantrel/build-release/frontend/korvid";
    p.haveSudo = haveSudo;
    return p;
}

TEST(IcmpPermission, FixIsRunnableWithOrWithoutSudo) {
    struct Case {
        bool fileHasNetRaw, haveSudo;
        const char* opening;  // the first two lines, which the box shows unscrolled
    };
    const Case cases[] = {
        {false, true,
         "To fix it, give the program the capability, as Debian does for ping:\n"
         "    sudo setcap cap_net_raw+p /home/u/vantrel/build-release/frontend/korvid\n"},
        // A machine without sudo (a stock Debian with a root password): advice
        // to type "sudo" there fails with "command not found".
        {false, false,
         "To fix it, give the program the capability, as Debian does for ping; as root:\n"
         "    setcap cap_net_raw+p /home/u/vantrel/build-release/frontend/korvid\n"},
        // The file has the capability but the process cannot take it: only the
        // group range is left to change.
        {true, true,
         "To fix it, let every group use the unprivileged ICMP socket:\n"
         "    sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"},
        {true, false,
         "To fix it, let every group use the unprivileged ICMP socket; as root:\n"
         "    sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"},
    };
    for (const Case& c : cases) {
        const std::string text = DescribeIcmpPermission(Refused(c.fileHasNetRaw, c.haveSudo));
        EXPECT_EQ(text.substr(0, std::string(c.opening).size()), c.opening) << text;
        EXPECT_NE(text.find("\n\nWhy:\n"), std::string::npos) << text;
    }
}

}  // namespace
