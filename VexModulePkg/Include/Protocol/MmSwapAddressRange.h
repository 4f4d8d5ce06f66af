// A chipset's switch that exchanges the boot block with its backup in the address map.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct MM_SWAP_ADDRESS_RANGE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "67C4F112-3385-4E55-9C5B-C05B717C4228"_guid;

  EFI_STATUS(EFIAPI* GetRangeLocation)(MM_SWAP_ADDRESS_RANGE_PROTOCOL* This,
                                       EFI_PHYSICAL_ADDRESS* BootBlockBase, UINTN* BootBlockSize,
                                       EFI_PHYSICAL_ADDRESS* BackupBlockBase,
                                       UINTN* BackupBlockSize);
  EFI_STATUS(EFIAPI* GetSwapState)(MM_SWAP_ADDRESS_RANGE_PROTOCOL* This, BOOLEAN* IsSwapped);
  EFI_STATUS(EFIAPI* SetSwapState)(MM_SWAP_ADDRESS_RANGE_PROTOCOL* This, BOOLEAN IsSwapped);
};
