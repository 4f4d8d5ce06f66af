// Logical unit numbers from text.
#include "IScsiLun.h"

#include <Library/MemoryLib.h>

namespace {

constexpr UINTN kGroups = 4;
constexpr UINTN kGroupDigits = 4;

INTN HexValue(CHAR8 Char) {
  if (Char >= '0' && Char <= '9') return Char - '0';
  if (Char >= 'a' && Char <= 'f') return Char - 'a' + 10;
  if (Char >= 'A' && Char <= 'F') return Char - 'A' + 10;
  return -1;
}

}  // namespace

EFI_STATUS IScsiTextToLun(const CHAR8* Text, UINT8 Lun[kIScsiLunSize]) {
  UINT8 Parsed[kIScsiLunSize] = {};
  UINTN Group = 0;
  UINTN Digits = 0;
  UINT32 Value = 0;
  for (const CHAR8* At = Text;; ++At) {
    if (*At == '-' || *At == '\0') {
      if (Digits == 0 || Group == kGroups) return EFI_INVALID_PARAMETER;
      Parsed[2 * Group] = static_cast<UINT8>(Value >> 8);
      Parsed[2 * Group + 1] = static_cast<UINT8>(Value);
      ++Group;
      if (*At == '\0') break;
      Digits = 0;
      Value = 0;
      continue;
    }
    const INTN Digit = HexValue(*At);
    if (Digit < 0 || Digits == kGroupDigits) return EFI_INVALID_PARAMETER;
    Value = Value << 4 | static_cast<UINT32>(Digit);
    ++Digits;
  }
  CopyMem(Lun, Parsed, sizeof Parsed);
  return EFI_SUCCESS;
}
