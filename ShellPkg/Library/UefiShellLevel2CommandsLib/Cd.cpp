// cd: shows or changes the current directory.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

// The argument made full on the current file system; null (reported) for another one.
PoolString Qualify(const CHAR16* Current, std::u16string_view Argument, SHELL_STATUS& Status) {
  const std::u16string_view CurrentMap = Level2MapPart(Current);
  PoolString Path;
  const UINTN Colon = Argument.find(u':');
  if (Colon != std::u16string_view::npos) {
    const PoolString Given = PoolString::CopyOf(Argument.substr(0, Colon + 1));
    const PoolString Map = PoolString::CopyOf(CurrentMap);
    if (!Given || !Map || ShellLibStriColl(Given.CStr(), Map.CStr()) != 0) {
      Level2Print(Level2Str::NoMapping, u"cd");
      Status = SHELL_NOT_FOUND;
      return {};
    }
    const std::u16string_view Rest = Argument.substr(Colon + 1);
    // "fs0:dir" is relative to the current directory.
    if (!Rest.empty() && Rest.front() != u'\\' && Rest.front() != u'/') {
      Path = Formatted(u"%s\\", Current);
      if (Path) Path.Append(Rest);
    } else {
      Path = PoolString::CopyOf(Argument);
    }
  } else if (!Argument.empty() && (Argument.front() == u'\\' || Argument.front() == u'/')) {
    Path = PoolString::CopyOf(CurrentMap);
    if (Path) Path.Append(Argument);
  } else {
    Path = Formatted(u"%s\\", Current);
    if (Path) Path.Append(Argument);
  }
  if (!Path) {
    Status = SHELL_OUT_OF_RESOURCES;
    return {};
  }
  ShellLibNormalizePath(Path);
  return Path;
}

SHELL_STATUS Change(const CHAR16* Current, const CHAR16* Argument) {
  PoolString Unquoted;
  for (const CHAR16* Character = Argument; *Character != u'\0'; ++Character) {
    if (*Character != u'"' && EFI_ERROR(Unquoted.Append(*Character))) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  const PoolString Path = Qualify(Current, Unquoted, Status);
  if (!Path) return Status;
  if (Path.Length() == Level2MapPart(Path).size()) return SHELL_SUCCESS;
  if (EFI_ERROR(ShellLibIsDirectory(Path.CStr()))) {
    Level2Print(Level2Str::NotADirectory, u"cd", Path);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(ShellLibShell()->SetCurDir(nullptr, Path.CStr()))) {
    Level2Print(Level2Str::DirectoryNotFound, u"cd", Path);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS ShowOrChange(const ShellParamPackage& Params) {
  if (Params.PositionalCount() > 2) {
    Level2Print(Level2Str::TooMany, u"cd");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16* const Current = ShellLibGetCurDir(nullptr);
  if (Current == nullptr) {
    Level2Print(Level2Str::NoCurrentDirectory, u"cd");
    return SHELL_NOT_FOUND;
  }
  const CHAR16* const Argument = Params.Positional(1);
  if (Argument == nullptr) {
    Level2Print(Level2Str::Line, Current);
    return SHELL_SUCCESS;
  }
  // The shell's text may change under the command: keep a copy.
  const PoolString Copy = PoolString::CopyOf(Current);
  return Copy ? Change(Copy.CStr(), Argument) : SHELL_OUT_OF_RESOURCES;
}

}  // namespace

std::u16string_view Level2MapPart(std::u16string_view Path) {
  const UINTN Colon = Path.find(u':');
  return Colon == std::u16string_view::npos ? std::u16string_view{} : Path.substr(0, Colon + 1);
}

bool Level2IsDotEntry(const CHAR16* FileName) {
  const std::u16string_view Name = FileName != nullptr ? FileName : u"";
  return Name == u"." || Name == u"..";
}

SHELL_STATUS EFIAPI ShellCmdCd(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibEnsureInitialized();
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  if (Parameters == nullptr) return SHELL_UNSUPPORTED;
  ShellParamPackage Params;
  PoolString Problem;
  const EFI_STATUS Status =
      ShellLibParseArgv({}, {Parameters->Argv, Parameters->Argc}, false, Params, Problem);
  if (Status == EFI_VOLUME_CORRUPTED) {
    // cd takes no flag; after saying so it still shows where it is.
    Level2Print(Level2Str::UnknownFlag, u"cd", Problem);
    const SHELL_STATUS Shown = ShowOrChange(ShellParamPackage{});
    return Shown == SHELL_SUCCESS ? SHELL_INVALID_PARAMETER : Shown;
  }
  if (EFI_ERROR(Status)) return SHELL_OUT_OF_RESOURCES;
  return ShowOrChange(Params);
}
