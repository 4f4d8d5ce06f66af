// The header with which every UEFI and PI service table begins.
#pragma once

#include <Base/Types.h>

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;    // Major number in the upper half, minor number times ten in the lower.
  UINT32 HeaderSize;  // Of the whole table.
  UINT32 CRC32;       // Of the whole table, with this field zero.
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

inline constexpr UINT32 EFI_2_00_SYSTEM_TABLE_REVISION = (2 << 16) | 0;
inline constexpr UINT32 EFI_2_70_SYSTEM_TABLE_REVISION = (2 << 16) | 70;
inline constexpr UINT32 EFI_SPECIFICATION_VERSION = EFI_2_70_SYSTEM_TABLE_REVISION;
