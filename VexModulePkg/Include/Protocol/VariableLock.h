// Makes variables read-only from the end of DXE until the next boot.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct VARIABLE_LOCK_PROTOCOL {
  static constexpr EFI_GUID kGuid = "CD3D0A05-9E24-437C-A891-1EE053DB7638"_guid;

  // The variable need not exist.
  // EFI_ACCESS_DENIED  The end of DXE has passed.
  // EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* RequestToLock)(const VARIABLE_LOCK_PROTOCOL* This, const CHAR16* VariableName,
                                    const EFI_GUID* VendorGuid);
};
