// The PI MM configuration protocol, by which the MM foundation meets the processor driver.
#pragma once

#include <Pi/MmSystemTable.h>

struct EFI_MM_RESERVED_MMRAM_REGION {
  EFI_PHYSICAL_ADDRESS MmramReservedStart;
  UINT64 MmramReservedSize;  // 0 ends the list.
};

struct EFI_MM_CONFIGURATION_PROTOCOL {
  static constexpr EFI_GUID kGuid = "26EEB3DE-B689-492E-80F0-BE8BD7DA4BA7"_guid;

  EFI_MM_RESERVED_MMRAM_REGION* MmramReservedRegions;

  // Names the routine that the MM boot processor calls on each MMI.
  EFI_STATUS(EFIAPI* RegisterMmEntry)(const EFI_MM_CONFIGURATION_PROTOCOL* This,
                                      EFI_MM_ENTRY_POINT MmEntryPoint);
};
