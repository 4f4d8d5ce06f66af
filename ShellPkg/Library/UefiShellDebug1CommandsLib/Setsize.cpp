// setsize: truncates or extends files, creating those that are missing.
#include <Guid/FileInfo.h>

#include "Debug1Commands.h"
#include "FileStrings.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"setsize");
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

SHELL_STATUS Resize(const CHAR16* Name, UINT64 Size, bool IsFirst) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellLibOpenFileByName(Name, &File, kReadWrite, 0)) &&
      EFI_ERROR(ShellLibOpenFileByName(Name, &File, kReadWrite | EFI_FILE_MODE_CREATE, 0))) {
    if (IsFirst) {
      Debug1Print(Debug1Str::FileNotSpecified, u"setsize");
    } else {
      Debug1Print(Debug1Str::CannotOpen, u"setsize", Name);
    }
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(File);
  EFI_STATUS Status = EFI_DEVICE_ERROR;
  if (Info) {
    Info->FileSize = Size;
    Status = ShellLibSetFileInfo(File, *Info);
  }
  if (Status == EFI_VOLUME_FULL) {
    Debug1Print(Debug1Str::VolumeFull, u"setsize");
    Result = SHELL_VOLUME_FULL;
  } else if (EFI_ERROR(Status)) {
    Debug1Print(Debug1Str::SizeNotChanged, u"setsize", Name);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Debug1Print(Debug1Str::SizeChanged, Name);
  }
  ShellLibCloseFile(&File);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdSetsize(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() < 3) {
      Debug1Print(Debug1Str::TooFew, u"setsize");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16* const SizeText = Params.Positional(1);
    if (!ShellLibCheckNumberSyntax(SizeText, false)) {
      Debug1Print(Debug1Str::ValidSize, u"setsize");
      return SHELL_INVALID_PARAMETER;
    }
    const UINT64 Size = ShellLibTextToUintn(SizeText);
    SHELL_STATUS Result = SHELL_SUCCESS;
    for (UINTN Index = 2; Index < Params.PositionalCount() && Result == SHELL_SUCCESS; ++Index) {
      Result = Resize(Params.Positional(Index), Size, Index == 2);
    }
    return Result;
  });
}
