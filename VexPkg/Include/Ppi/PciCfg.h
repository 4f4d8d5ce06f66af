// PCI configuration access through the PciCfg member of the PEI services table.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_PCI_CFG2_PPI {
  using Access = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                     const EFI_PEI_PCI_CFG2_PPI* This, UINT32 Width, UINT64 Address,
                                     void* Buffer);
  Access Read;
  Access Write;
  EFI_STATUS(EFIAPI* Modify)(const EFI_PEI_SERVICES** PeiServices, const EFI_PEI_PCI_CFG2_PPI* This,
                             UINT32 Width, UINT64 Address, const void* SetBits,
                             const void* ClearBits);
  UINT16 Segment;
};
static_assert(sizeof(EFI_PEI_PCI_CFG2_PPI) == 32);
