// The PI MM access PPI: opens, closes and locks SMRAM in PEI, and describes it.
#pragma once

#include <Base/Status.h>
#include <Pi/PeiServices.h>
#include <Pi/Smram.h>

struct EFI_PEI_MM_ACCESS_PPI {
  static constexpr EFI_GUID kGuid = "268F33A9-CCCD-48BE-8817-86053AC32ED6"_guid;

  // EFI_INVALID_PARAMETER  No such region.
  // EFI_DEVICE_ERROR       SMRAM is locked.
  EFI_STATUS(EFIAPI* Open)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                           UINTN DescriptorIndex);
  EFI_STATUS(EFIAPI* Close)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                            UINTN DescriptorIndex);

  // EFI_DEVICE_ERROR  SMRAM is open, or the lock did not hold.
  EFI_STATUS(EFIAPI* Lock)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                           UINTN DescriptorIndex);

  // EFI_BUFFER_TOO_SMALL  *SmramMapSize now holds the bytes needed.
  EFI_STATUS(EFIAPI* GetCapabilities)(EFI_PEI_SERVICES** PeiServices, EFI_PEI_MM_ACCESS_PPI* This,
                                      UINTN* SmramMapSize, EFI_SMRAM_DESCRIPTOR* SmramMap);
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(sizeof(EFI_PEI_MM_ACCESS_PPI) == 40 &&
              offsetof(EFI_PEI_MM_ACCESS_PPI, OpenState) == 33);
