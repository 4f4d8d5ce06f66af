// The header of the volume that holds the variable store, and the template it is rebuilt from.
#pragma once

#include <Base/Status.h>
#include <Pi/FirmwareVolume.h>

inline constexpr UINT64 kVariableVolumeLength = 0x20000;
inline constexpr UINT32 kVariableVolumeBlocks = 32;

// The header with its two block map entries, the second ending the map.
struct VARIABLE_VOLUME_HEADER {
  EFI_FIRMWARE_VOLUME_HEADER Header;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[2];
};
static_assert(sizeof(VARIABLE_VOLUME_HEADER) == 0x48);

// EFI_SUCCESS when the revision, signature, length, header length and checksum make sense. Reads
// HeaderLength bytes from Header. Logs a checksum that does not add up.
// EFI_NOT_FOUND  It is no volume header.
EFI_STATUS CheckFvHeader(const EFI_FIRMWARE_VOLUME_HEADER* Header);

// As CheckFvHeader, and it describes the variable volume of this flash.
// EFI_VOLUME_CORRUPTED  It does not.
EFI_STATUS CheckVariableVolumeHeader(const EFI_FIRMWARE_VOLUME_HEADER* Header);

// The template for a volume of Length bytes, with its checksum.
// EFI_NOT_FOUND  There is none.
EFI_STATUS GetFvbInfo(UINT64 Length, const EFI_FIRMWARE_VOLUME_HEADER** Header);
