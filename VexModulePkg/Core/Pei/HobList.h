// The HOB list, and what is kept in it: the boot mode and the pool.
#pragma once

#include "Instance.h"

EFI_STATUS EFIAPI PeiGetBootMode(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode);
EFI_STATUS EFIAPI PeiSetBootMode(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode);
EFI_STATUS EFIAPI PeiGetHobList(const EFI_PEI_SERVICES** PeiServices, void** HobList);
EFI_STATUS EFIAPI PeiCreateHob(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length,
                               void** Hob);
EFI_STATUS EFIAPI PeiAllocatePool(const EFI_PEI_SERVICES** PeiServices, UINTN Size, void** Buffer);

// Starts an empty list that owns the given memory.
EFI_HOB_HANDOFF_INFO_TABLE* CreateHobList(void* Memory, UINTN Size);

// Appends a list that has no hand-off HOB. EFI_OUT_OF_RESOURCES when it does not fit.
EFI_STATUS PeiInstallSecHobData(PEI_FOUNDATION_INSTANCE& Core,
                                const EFI_HOB_GENERIC_HEADER* SecHobList);
