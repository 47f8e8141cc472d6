// Inside the platform: the fault check each platform call makes first.
#ifndef MERO_PLATFORM_FAULT_H
#define MERO_PLATFORM_FAULT_H

#include "merohost_fault.h"

namespace merohost {

// True when this use of the call is to fail; the last-error record is then
// already set (MLIBC_ERR_INJECTED, the call's name, line 0).  Every platform
// call begins with:  if (merohost::FaultHit("MEROCredAlloc")) return nullptr;
bool FaultHit(const char *szCall);

}  // namespace merohost

#endif
