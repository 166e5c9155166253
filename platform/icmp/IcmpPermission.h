// Explains, in a few lines for the user, why this process could not open an
// ICMP socket of either kind, and the one command that would fix it.
//
// It reads the system's settings and this program's own capabilities; it
// changes nothing and opens no socket.
#pragma once

#include <string>

namespace icmpapi {

struct IcmpPermission {
    std::string pingGroupRange;  // "1 0" as the system has it; empty when unreadable
    bool groupAllowed = false;   // one of our groups lies in that range
    std::string groups;          // our real, effective and supplementary gids
    bool fileHasNetRaw = false;  // the program file carries cap_net_raw
    bool processHasNetRaw = false;
    std::string program;    // the program file's path
    bool haveSudo = false;  // sudo is installed, so the fix can be run through it
};

// What the system says now.
IcmpPermission ReadIcmpPermission();

// The explanation, several lines, ending with the command that fixes it.
std::string DescribeIcmpPermission(const IcmpPermission& permission);

}  // namespace icmpapi
