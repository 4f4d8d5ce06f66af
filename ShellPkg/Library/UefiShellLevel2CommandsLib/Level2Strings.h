// The messages and help pages of the file and directory commands.
#pragma once

#include <Base/Guid.h>
#include <Library/HiiPackages.h>
#include <Library/ShellLib.h>

namespace Level2Str {
enum : EFI_STRING_ID {
  MvNoMemory = 2,
  TooMany = 3,
  TooFew = 4,
  InvalidArgument = 5,
  UnknownFlag = 6,
  BadValue = 7,
  BadAttributeLetters = 8,
  MissingArgument = 9,
  FileError = 11,
  MvStatus = 12,
  ParametersConflict = 13,
  FlagsConflict = 14,
  CannotOpen = 15,
  CannotClose = 16,
  FileAccessError = 17,
  FileNotFound = 18,
  NoCurrentDirectory = 20,
  DirectoryNotFound = 21,
  Ok = 22,
  NotADirectory = 23,
  NotAFile = 24,
  SfoHeader = 25,
  Ambiguous = 26,
  MvExistingFile = 27,
  CpOverwrite = 30,
  CpNoRoom = 31,
  CpReadError = 32,
  CpWriteError = 33,
  FunctionFailed = 29,
  NoMemory = 34,
  SetLine = 35,
  SetNotDefined = 36,
  SetCannotDelete = 37,
  SetCannotSet = 38,
  Line = 39,
  NoMapping = 40,
  AttribLine = 47,
  DirectoryExists = 52,
  CannotCreate = 53,
  LsEntry = 105,
  LsFile = 106,
  LsProgram = 107,
  LsDirectory = 108,
  LsTotals = 109,
  LsHeader = 110,
  LsNotFound = 111,
  LsVolumeInfo = 112,
  LsFileInfo = 113,
  VolInfo = 114,
  RmAskSubtree = 115,
  RmDeleting = 116,
  RmDeleteError = 117,
  RmOpenError = 118,
  RmInvalidTarget = 119,
  RmDeleted = 120,
  RmReadOnly = 121,
  MvMoving = 122,
  MvIntoItself = 123,
  MvReadOnly = 124,
  MvCurrentDirectory = 125,
  CpCopying = 126,
  CpNeedsRecursion = 127,
  CpSame = 129,
  CpParent = 130,
  CpDestinationReadOnly = 131,
  CpDestinationOpen = 132,
  CpDirectoryCreate = 133,
  CpSourceOpen = 134,
  HelpAttrib = 135,
  HelpCd = 136,
  HelpCp = 137,
  HelpMkdir = 139,
  HelpMv = 140,
  HelpParse = 141,
  HelpRm = 143,
  HelpSet = 144,
  HelpLs = 148,
  HelpVol = 150,
};
}  // namespace Level2Str

inline constexpr EFI_GUID kLevel2StringsGuid = "F95A7CCC-4C55-4426-A7B4-DC8961950BAE"_guid;
extern const HiiPackages kLevel2Strings;
// The published package; null before.
extern EFI_HII_HANDLE gLevel2Strings;

// Prints string Id of the set.
inline void Level2Print(EFI_STRING_ID Id, const auto&... Values) {
  ShellLibPrintHii(gLevel2Strings, Id, Values...);
}
