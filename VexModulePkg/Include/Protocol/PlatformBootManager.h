// The platform's say in the automatic boot options: it may replace the list that the boot manager
// library enumerated.
#pragma once

#include <Library/BootManagerLib.h>

struct PLATFORM_BOOT_MANAGER_PROTOCOL {
  static constexpr EFI_GUID kGuid = "AA17ADD4-756C-460D-94B8-4388D7FB3E59"_guid;

  UINT64 Revision;

  // UpdatedBootOptions receives a new array, which the caller frees.
  EFI_STATUS(EFIAPI* RefreshAllBootOptions)(const LOAD_OPTION_RECORD* BootOptions,
                                            UINTN BootOptionsCount,
                                            LOAD_OPTION_RECORD** UpdatedBootOptions,
                                            UINTN* UpdatedBootOptionsCount);
};
static_assert(sizeof(PLATFORM_BOOT_MANAGER_PROTOCOL) == 16);
