// The messages and help page of bcfg.
#pragma once

#include <Base/Guid.h>
#include <Library/HiiPackages.h>
#include <Library/ShellLib.h>

namespace BcfgStr {
enum : EFI_STRING_ID {
  NoMemory = 2,
  UnknownFlag = 3,
  MissingValue = 4,
  InvalidArgument = 5,
  NoTarget = 6,
  HotKeyNeedsBoot = 7,
  TooFew = 8,
  TooMany = 9,
  CannotOpen = 10,
  FileNotFound = 11,
  AllocationFailed = 12,
  CannotWrite = 13,
  CannotRead = 14,
  Corrupt = 15,
  NoDevicePath = 16,
  MatchesMany = 17,
  DidNotOpen = 18,
  NoFileDevicePath = 19,
  NoFreeNumber = 20,
  Target = 21,
  CannotSet = 22,
  NoFreeKey = 23,
  NumberTooLarge = 24,
  NoOptions = 25,
  Option = 26,
  Help = 27,
};
}  // namespace BcfgStr

inline constexpr EFI_GUID kBcfgStringsGuid = "5F5F605D-1583-4A2D-A6B2-EB12DAB4A2B6"_guid;
extern const HiiPackages kBcfgStrings;
// The published package; null before and after.
extern EFI_HII_HANDLE gBcfgStrings;

// Prints string Id of bcfg's package.
inline void BcfgPrint(EFI_STRING_ID Id, const auto&... Values) {
  ShellLibPrintHii(gBcfgStrings, Id, Values...);
}
