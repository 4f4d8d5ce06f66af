// Pages. They are taken from the top of the free memory, and each range is described by a HOB.
#pragma once

#include "Instance.h"

EFI_STATUS EFIAPI PeiInstallPeiMemory(const EFI_PEI_SERVICES** PeiServices,
                                      EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);
EFI_STATUS EFIAPI PeiAllocatePages(const EFI_PEI_SERVICES** PeiServices, EFI_MEMORY_TYPE MemoryType,
                                   UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
EFI_STATUS EFIAPI PeiFreePages(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                               UINTN Pages);
