// The messages and help pages of the text and console commands.
#pragma once

#include <Base/Guid.h>
#include <Library/HiiPackages.h>
#include <Library/ShellLib.h>

namespace Level3Str {
enum : EFI_STRING_ID {
  TooMany = 2,
  TooFew = 3,
  InvalidArgument = 4,
  UnknownFlag = 5,
  AccessDenied = 6,
  DoesNotExist = 7,
  StatusShown = 8,
  ParametersConflict = 9,
  FlagsConflict = 10,
  CannotOpen = 11,
  FileNotFound = 12,
  IsDirectory = 13,
  SfoHeader = 14,
  OnlyInScript = 15,
  NotSuccessful = 16,
  VerBanner = 17,
  VerShort = 18,
  VerFirmware = 19,
  VerSupplier = 20,
  EchoOn = 21,
  EchoOff = 22,
  PausePrompt = 23,
  NoHelp = 24,
  BadHelp = 25,
  SpecialHeader = 26,
  SpecialTable = 27,
  HelpUsage = 28,
  AliasLine = 29,
  MonotonicCount = 30,
  ConsoleAttributes = 31,
  HelpHelp = 32,
  HelpAlias = 33,
  HelpCls = 34,
  HelpEcho = 35,
  HelpGetmtc = 36,
  HelpPause = 37,
  HelpTouch = 38,
  HelpType = 39,
  HelpVer = 40,
  // Strings that have no number of their own take numbers from 41 on.
  ClockFailed = 41,
};
}  // namespace Level3Str

inline constexpr EFI_GUID kLevel3StringsGuid = "4344558D-4EF9-4725-B1E4-3376E8D6974F"_guid;
extern const HiiPackages kLevel3Strings;
// The published package; null before.
extern EFI_HII_HANDLE gLevel3Strings;

// Prints string Id of the set.
inline void Level3Print(EFI_STRING_ID Id, const auto&... Values) {
  ShellLibPrintHii(gLevel3Strings, Id, Values...);
}
