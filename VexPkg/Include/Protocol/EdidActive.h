// The UEFI EDID active protocol: the EDID that a video output uses: the discovered one, or one that
// a platform override gave.
#pragma once

#include <Base/Guid.h>

struct EFI_EDID_ACTIVE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "BD8C1056-9F36-44EC-92A8-A6337F817986"_guid;

  UINT32 SizeOfEdid;  // 0 when there is none.
  UINT8* Edid;
};
static_assert(sizeof(EFI_EDID_ACTIVE_PROTOCOL) == 16);
static_assert(offsetof(EFI_EDID_ACTIVE_PROTOCOL, Edid) == 8);
