// The layout of the code flash: this directory, the LZMA streams of the two volumes, erased room,
// and SEC, which ends with the reset vector.
#pragma once

#include <Base/Address.h>

inline constexpr UINTN kLzmaPropertiesSize = 5;

struct PACKED_VOLUME {
  UINT32 Offset;  // From the start of the code flash.
  UINT32 PackedSize;
  UINT32 UsedSize;  // The rest of the volume is erased, and is not stored.
  UINT8 Properties[kLzmaPropertiesSize];
  UINT8 Reserved[3];
};

struct PACKED_VOLUME_DIRECTORY {
  PACKED_VOLUME Pei;
  PACKED_VOLUME Dxe;
};
static_assert(sizeof(PACKED_VOLUME_DIRECTORY) == 40);
