// The layout of the code flash: the PEI volume and the DXE volume, each packed into a GUID-defined
// section and in that order, from the first byte; then erased room, and SEC, which ends with the
// reset vector.
//
// A section's GUID names the decoder that its stream needs, and its data begins with a
// PACKED_STREAM_HEADER. A reader stops at an unknown GUID: it cannot tell what the volume holds.
#pragma once

#include <Base/Guid.h>
#include <Pi/FirmwareFile.h>

// One zstd frame that names its content size and carries its checksum.
inline constexpr EFI_GUID kZstdPackedVolumeGuid = "22F8F0CE-DDDE-4BBE-A9B7-BC80A6A92443"_guid;

struct PACKED_STREAM_HEADER {
  UINT32 UsedSize;    // What the stream decodes to; the rest of the volume is erased.
  UINT8 Reserved[8];  // Zero.
};
static_assert(sizeof(PACKED_STREAM_HEADER) == 12);

// The section's header, up to its stream.
struct PACKED_VOLUME_SECTION {
  EFI_COMMON_SECTION_HEADER Common;
  GUID_DEFINED_SECTION_FIELDS Guided;
  PACKED_STREAM_HEADER Stream;
};
static_assert(sizeof(PACKED_VOLUME_SECTION) == 36);
