// The stored form of a hot key (Key####): this header, then the keys as EFI_INPUT_KEY, none of it
// aligned. BootOptionCrc is the CRC32 of the whole Boot#### variable that BootOption names.
#pragma once

#include <Base/Types.h>

#pragma pack(push, 1)
struct EFI_KEY_OPTION {
  UINT32 KeyData;  // EFI_BOOT_KEY_DATA: bits 30 and 31 hold the number of keys that follow.
  UINT32 BootOptionCrc;
  UINT16 BootOption;
};
#pragma pack(pop)
static_assert(sizeof(EFI_KEY_OPTION) == 10);

inline constexpr UINT32 kKeyOptionInputKeyCountShift = 30;
inline constexpr UINT32 kKeyOptionMostInputKeys = 3;

inline constexpr UINT32 KeyOptionInputKeyCount(UINT32 KeyData) {
  return KeyData >> kKeyOptionInputKeyCountShift;
}
