// The UEFI memory attributes table, which tells the operating system how to protect runtime
// memory: image headers and read-only sections RO and XP, code RO, writable data XP.
#pragma once

#include <Base/Status.h>

namespace DxeCore {

// Builds the table from the memory map and the runtime images now loaded, and installs it in
// place of an earlier one. The core does so when the boot manager signals ready-to-boot.
EFI_STATUS InstallMemoryAttributesTable();

// Makes InstallMemoryAttributesTable a member of the ready-to-boot group.
EFI_STATUS InstallMemoryAttributesAtReadyToBoot();

}  // namespace DxeCore
