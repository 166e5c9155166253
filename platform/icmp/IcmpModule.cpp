#include "platform/icmp/IcmpModule.h"

#include "platform/icmp/IcmpApi.h"
#include "platform/kernel/Kernel.h"

namespace icmpapi {

void RegisterIcmpModule() {
    kernel::RegisterDefaultModule("icmp.dll",
                                  {
                                      {"IcmpCreateFile", kernel::AsProc(&IcmpCreateFile)},
                                      {"IcmpCloseHandle", kernel::AsProc(&IcmpCloseHandle)},
                                      {"IcmpSendEcho", kernel::AsProc(&IcmpSendEcho)},
                                      {"IcmpRoundTripMicros", kernel::AsProc(&IcmpRoundTripMicros)},
                                  });
}

}  // namespace icmpapi
