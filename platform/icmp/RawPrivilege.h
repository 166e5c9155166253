// The raw ICMP socket of a program that holds cap_net_raw as a permitted
// file capability (setcap cap_net_raw+p), as Debian's ping does: raised for
// the one socket() call that needs it, at start-up, then given up for the
// rest of the run (IcmpApi.h: ReserveRawSocketAndDropPrivilege).
#pragma once

#include "platform/icmp/UniqueFd.h"

namespace icmpapi {

// The raw socket opened at start-up, once; empty afterwards, or when none
// was opened.
UniqueFd TakeReservedRawSocket();

}  // namespace icmpapi
