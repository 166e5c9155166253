// The ICMP library as a module of the kernel's module table: registers its
// three entry points under "icmp.dll", as one of the table's defaults.
//
// The program's start-up calls this once, before anything loads the module;
// so do the tests and benchmarks that send through the real library. Calling
// it again puts the same entries back.
#pragma once

namespace icmpapi {

void RegisterIcmpModule();

}  // namespace icmpapi
