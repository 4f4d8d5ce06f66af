// The stored form of a UEFI load option (Boot####, Driver####, ...): this header, the description
// with its terminator, FilePathListLength bytes of device paths, then the optional data. Nothing in
// it is aligned.
#pragma once

#include <Base/Types.h>

#pragma pack(push, 1)
struct EFI_LOAD_OPTION {
  UINT32 Attributes;
  UINT16 FilePathListLength;
};
#pragma pack(pop)
static_assert(sizeof(EFI_LOAD_OPTION) == 6);

inline constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
inline constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
inline constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
inline constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
inline constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;
