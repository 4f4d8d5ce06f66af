// The UEFI EDID discovered protocol: the EDID that a video output read from its display.
#pragma once

#include <Base/Guid.h>

struct EFI_EDID_DISCOVERED_PROTOCOL {
  static constexpr EFI_GUID kGuid = "1C0C34F6-D380-41FA-A049-8AD06C1A66AA"_guid;

  UINT32 SizeOfEdid;  // 0 when there is none.
  UINT8* Edid;
};
static_assert(sizeof(EFI_EDID_DISCOVERED_PROTOCOL) == 16);
static_assert(offsetof(EFI_EDID_DISCOVERED_PROTOCOL, Edid) == 8);
