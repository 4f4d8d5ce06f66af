// Resets and power-off on QEMU's two chipsets.
#pragma once

#include <Uefi/RuntimeServices.h>

namespace Runtime {

// Finds the power-management block, which shutdown needs. Call it during boot services.
void FindPowerManagement();

// Does not return. A reset of an unknown type is a cold one.
[[noreturn]] void ResetMachine(EFI_RESET_TYPE Type);

}  // namespace Runtime
