// The messages and help pages of the script-control commands.
#pragma once

#include <Base/Guid.h>
#include <Library/HiiPackages.h>

namespace Level1Str {
enum : EFI_STRING_ID {
  OutsideScript = 2,
  UnknownFlag = 3,
  BadArgumentOnLine = 4,
  BadIndexVar = 5,
  TooFew = 6,
  TooMany = 7,
  InvalidArgument = 8,
  ThenNotLast = 9,
  SyntaxAfter = 10,
  SyntaxAnalyzing = 11,
  NoMatch = 12,
  NoOperator = 13,
  SyntaxAfterItem = 14,
  StallFailed = 15,
  HelpExit = 16,
  HelpFor = 17,
  HelpEndfor = 18,
  HelpGoto = 19,
  HelpEndif = 20,
  HelpIf = 21,
  HelpShift = 22,
  HelpElse = 23,
  HelpStall = 24,
};
}  // namespace Level1Str

inline constexpr EFI_GUID kLevel1StringsGuid = "DEC5DAA4-6781-4820-9C63-A7B0E4F1DB31"_guid;
extern const HiiPackages kLevel1Strings;
// The published package; null before.
extern EFI_HII_HANDLE gLevel1Strings;
