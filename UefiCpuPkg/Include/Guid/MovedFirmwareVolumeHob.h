// A firmware volume that was copied out of flash before PEI ran it: where it was and where it is.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kMovedFirmwareVolumeHobGuid = "C1AB12F7-74AA-408D-A2F4-C6CEFD179871"_guid;

struct MOVED_FIRMWARE_VOLUME_INFO {
  UINT32 OriginalBase;
  UINT32 NewBase;
  UINT32 DataBase;
  UINT32 Length;
};
static_assert(sizeof(MOVED_FIRMWARE_VOLUME_INFO) == 16);
