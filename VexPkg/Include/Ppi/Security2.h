// The PI security PPI: the platform's decision whether a module or volume may be used.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_SECURITY2_PPI {
  static constexpr EFI_GUID kGuid = "DCD0BE23-9586-40F4-B643-06522CED4EDE"_guid;

  // EFI_SECURITY_VIOLATION and *DeferExecution both refuse the file.
  EFI_STATUS(EFIAPI* AuthenticationState)(const EFI_PEI_SERVICES** PeiServices,
                                          const EFI_PEI_SECURITY2_PPI* This,
                                          UINT32 AuthenticationStatus, EFI_PEI_FV_HANDLE FvHandle,
                                          EFI_PEI_FILE_HANDLE FileHandle, BOOLEAN* DeferExecution);
};
