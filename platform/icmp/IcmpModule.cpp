/*
 * Ties the names under which icmp.dll's functions are looked up to the functions that serve them,
 * through one call that hands the whole list to the kernel's module table.
 */
#include "platform/icmp/IcmpModule.h"

#include "platform/icmp/IcmpAhead.h"
#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"

namespace icmpapi {

void RegisterIcmpModule() {
    // AsProc brings functions of differing signatures to the one type the list holds. The names
    // are plain strings, so the compiler can't catch a misspelt one or a name paired with the
    // wrong function.
    kernel::RegisterDefaultModule("icmp.dll",
                                  {
                                      {"IcmpCreateFile", kernel::AsProc(&IcmpCreateFile)},
                                      {"IcmpCloseHandle", kernel::AsProc(&IcmpCloseHandle)},
                                      {"IcmpSendEcho", kernel::AsProc(&IcmpSendEcho)},
                                      {"IcmpRoundTripMicros", kernel::AsProc(&IcmpRoundTripMicros)},
                                      {"IcmpSendEchoAhead", kernel::AsProc(&IcmpSendEchoAhead)},
                                      {"IcmpEchoesAhead", kernel::AsProc(&IcmpEchoesAhead)},
                                      {"IcmpStopAhead", kernel::AsProc(&IcmpStopAhead)},
                                      {"IcmpDiscardAhead", kernel::AsProc(&IcmpDiscardAhead)},
                                      {"IcmpSetInterval", kernel::AsProc(&IcmpSetInterval)},
                                      {"IcmpAwaitSend", kernel::AsProc(&IcmpAwaitSend)},
                                  });
}

}  // namespace icmpapi
