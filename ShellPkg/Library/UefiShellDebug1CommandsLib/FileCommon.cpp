// Whole files of the debug commands.
#include "FileCommon.h"

#include <Guid/FileInfo.h>

#include "Debug1Strings.h"

EFI_STATUS Debug1ReadWholeFile(SHELL_FILE_HANDLE File, PoolPtr<UINT8>& Bytes, UINT64& Size) {
  RETURN_IF_ERROR(ShellLibGetFileSize(File, &Size));
  if (Size >= SIZE_MAX) return EFI_OUT_OF_RESOURCES;
  Bytes = PoolPtr<UINT8>::Zeroed(static_cast<UINTN>(Size) + 1);
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  UINTN Read = static_cast<UINTN>(Size);
  RETURN_IF_ERROR(ShellLibReadFile(File, &Read, Bytes.Get()));
  return Read == Size ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS Debug1WriteWholeFile(SHELL_FILE_HANDLE File, const void* Bytes, UINTN Size) {
  UINTN Written = Size;
  RETURN_IF_ERROR(ShellLibWriteFile(File, &Written, Bytes));
  if (Written != Size) return EFI_DEVICE_ERROR;
  PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(File);
  if (!Info) return EFI_DEVICE_ERROR;
  if (Info->FileSize == Size) return EFI_SUCCESS;
  Info->FileSize = Size;
  return ShellLibSetFileInfo(File, *Info);
}

// The input's name, found along the path, and the checks that both commands make first.
SHELL_STATUS Debug1CheckFilePair(const ShellParamPackage& Params, const CHAR16* Command,
                                 PoolString& Found) {
  if (Params.PositionalCount() > 3) {
    Debug1Print(Debug1Str::TooMany, Command);
    return SHELL_INVALID_PARAMETER;
  }
  if (Params.PositionalCount() < 3) {
    Debug1Print(Debug1Str::TooFew, Command);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16* const Input = Params.Positional(1);
  const CHAR16* const Output = Params.Positional(2);
  Found = ShellLibFindFileInPath(Input);
  if (!Found) {
    Debug1Print(Debug1Str::FileNotFound, Command, Input);
    return SHELL_NOT_FOUND;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!EFI_ERROR(ShellLibIsDirectory(Found.CStr()))) {
    Debug1Print(Debug1Str::NoDirectories, Command, Found);
    Result = SHELL_INVALID_PARAMETER;
  }
  if (!EFI_ERROR(ShellLibIsDirectory(Output))) {
    Debug1Print(Debug1Str::NoDirectories, Command, Output);
    Result = SHELL_INVALID_PARAMETER;
  }
  return Result;
}
