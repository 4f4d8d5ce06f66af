// mkdir: creates directories with their missing parents.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kMkdir{u"mkdir", {}, &gLevel2Strings, Level2Str::UnknownFlag};

// Opens Prefix as a directory, or creates it.
bool EnsureDirectory(const CHAR16* Prefix) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(ShellLibOpenFileByName(Prefix, &Handle, EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY))) {
    ShellLibCloseFile(&Handle);
    return true;
  }
  if (EFI_ERROR(ShellLibCreateDirectory(Prefix, &Handle))) return false;
  ShellLibCloseFile(&Handle);
  return true;
}

SHELL_STATUS MakeOne(const CHAR16* Argument) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(
          ShellLibOpenFileByName(Argument, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    ShellLibCloseFile(&Handle);
    Level2Print(Level2Str::DirectoryExists, Argument);
    return SHELL_INVALID_PARAMETER;
  }
  PoolString Path = PoolString::CopyOf(Argument);
  if (!Path) return SHELL_OUT_OF_RESOURCES;
  ShellLibNormalizePath(Path);
  // Each parent from the root down, then the whole path.
  for (UINTN Position = 1; Position <= Path.Length(); ++Position) {
    if (Position < Path.Length() && Path[Position] != u'\\') continue;
    const PoolString Prefix = PoolString::CopyOf(Path.View().substr(0, Position + 1));
    if (!Prefix) return SHELL_OUT_OF_RESOURCES;
    if (!EnsureDirectory(Prefix.CStr())) {
      Level2Print(Level2Str::CannotCreate, Argument);
      return SHELL_ACCESS_DENIED;
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdMkdir(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kMkdir, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() <= 1) {
      Level2Print(Level2Str::TooFew, u"mkdir");
      return SHELL_INVALID_PARAMETER;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    for (UINTN Index = 1; Index < Params.PositionalCount(); ++Index) {
      const SHELL_STATUS Status = MakeOne(Params.Positional(Index));
      if (Status == SHELL_ACCESS_DENIED || Status == SHELL_OUT_OF_RESOURCES) return Status;
      if (Status != SHELL_SUCCESS) Result = Status;
    }
    return Result;
  });
}
