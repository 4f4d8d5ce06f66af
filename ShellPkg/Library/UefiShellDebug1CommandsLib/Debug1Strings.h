// The debug commands' package: the messages that several commands share and the help pages' ids.
// Each group of commands keeps its own texts in a header of its own (PciStrings.h, ...), which
// Debug1Strings.cpp joins into the one package.
#pragma once

#include <Base/Guid.h>
#include <Library/HiiPackages.h>
#include <Library/HiiStringBuilder.h>
#include <Library/ShellLib.h>

namespace Debug1Str {
enum : EFI_STRING_ID {
  UnknownFlag = 530,
  BadValue = 531,
  DuplicateFlag = 532,
  MissingArgument = 533,
  TooFew = 534,
  TooMany = 535,
  NoRootBridge = 536,
  RootBridgeAccess = 537,
  InvalidArgument = 538,
  NotHex = 539,
  FlagsConflict = 540,
  NoMemory = 541,
  NoProtocol = 542,
  CannotOpen = 543,
  CannotDelete = 544,
  IsDirectory = 546,
  SfoHeader = 547,
  OpenFailedWith = 548,
  FileNotFound = 549,
  NoDirectories = 550,
  ValidSize = 551,
  FileNotSpecified = 552,
  WriteError = 553,
  ReadError = 554,
  VolumeFull = 555,

  HelpComp = 782,
  HelpSetsize = 783,
  HelpMode = 784,
  HelpMemmap = 785,
  HelpEficompress = 786,
  HelpEfidecompress = 787,
  HelpDmem = 788,
  HelpMm = 789,
  HelpLoadpcirom = 790,
  HelpSetvar = 791,
  HelpSermode = 792,
  HelpPci = 793,
  HelpSmbiosview = 794,
  HelpDmpstore = 795,
  HelpDblk = 796,
  HelpEdit = 797,
  HelpHexedit = 798,
};
}  // namespace Debug1Str

inline constexpr EFI_GUID kDebug1StringsGuid = "25F200AA-D3CB-470A-BF51-E7D162D22E6F"_guid;
extern const HiiPackages kDebug1Strings;
// The published package; null before.
extern EFI_HII_HANDLE gDebug1Strings;

// Prints string Id of the set.
inline void Debug1Print(EFI_STRING_ID Id, const auto&... Values) {
  ShellLibPrintHii(gDebug1Strings, Id, Values...);
}

// The shape of a command of the set: its name, its flags, and the set's unknown-flag string.
consteval SHELL_COMMAND_SHAPE Debug1Shape(const CHAR16* Name,
                                          std::span<const SHELL_PARAM_SPEC> Flags = {}) {
  return {Name, Flags, &gDebug1Strings, Debug1Str::UnknownFlag};
}
