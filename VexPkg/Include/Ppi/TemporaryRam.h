// The optional PPIs with which SEC takes part in leaving temporary RAM.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_TEMPORARY_RAM_SUPPORT_PPI {
  static constexpr EFI_GUID kGuid = "DBE23AA9-A345-4B97-85B6-B226F1617389"_guid;

  // Copies the stack to PermanentMemoryBase and the heap right above it, whatever their old order,
  // and returns on the new stack.
  EFI_STATUS(EFIAPI* TemporaryRamMigration)(const EFI_PEI_SERVICES** PeiServices,
                                            EFI_PHYSICAL_ADDRESS TemporaryMemoryBase,
                                            EFI_PHYSICAL_ADDRESS PermanentMemoryBase,
                                            UINTN CopySize);
};

struct EFI_PEI_TEMPORARY_RAM_DONE_PPI {
  static constexpr EFI_GUID kGuid = "CEAB683C-EC56-4A2D-A906-4053FA4E9C16"_guid;

  EFI_STATUS(EFIAPI* TemporaryRamDone)();
};
