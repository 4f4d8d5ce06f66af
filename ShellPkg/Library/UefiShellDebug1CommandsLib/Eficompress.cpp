// eficompress: a whole file into its UEFI-compressed image.
#include "Compress.h"
#include "CompressStrings.h"
#include "Debug1Commands.h"
#include "FileCommon.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"eficompress");
constexpr UINT64 kReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

}  // namespace

namespace {

SHELL_STATUS Compress(const CHAR16* Input, SHELL_FILE_HANDLE In, SHELL_FILE_HANDLE Out,
                      const CHAR16* Output) {
  PoolPtr<UINT8> Bytes;
  UINT64 Size = 0;
  EFI_STATUS Status = Debug1ReadWholeFile(In, Bytes, Size);
  if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES) {
    Debug1Print(Debug1Str::ReadError, u"eficompress", Input);
    return SHELL_DEVICE_ERROR;
  }
  UINT64 ImageSize = 0;
  PoolPtr<UINT8> Image;
  if (!EFI_ERROR(Status)) {
    Status = ShellCompressBuffer(Bytes.Get(), Size, nullptr, &ImageSize);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Image = ImageSize < SIZE_MAX ? PoolPtr<UINT8>::Zeroed(static_cast<UINTN>(ImageSize))
                                   : PoolPtr<UINT8>{};
      Status = Image ? ShellCompressBuffer(Bytes.Get(), Size, Image.Get(), &ImageSize)
                     : EFI_OUT_OF_RESOURCES;
    }
  }
  if (EFI_ERROR(Status)) {
    Debug1Print(Debug1Str::CompressFailed, Status);
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
  }
  if (EFI_ERROR(Debug1WriteWholeFile(Out, Image.Get(), static_cast<UINTN>(ImageSize)))) {
    Debug1Print(Debug1Str::WriteError, u"eficompress", Output);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdEficompress(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    PoolString Found;
    if (const SHELL_STATUS Checked = Debug1CheckFilePair(Params, u"eficompress", Found);
        Checked != SHELL_SUCCESS) {
      return Checked;
    }
    const CHAR16* const Input = Params.Positional(1);
    const CHAR16* const Output = Params.Positional(2);
    SHELL_STATUS Result = SHELL_SUCCESS;
    SHELL_FILE_HANDLE In = nullptr, Out = nullptr;
    if (EFI_ERROR(ShellLibOpenFileByName(Found.CStr(), &In, EFI_FILE_MODE_READ, 0))) {
      Debug1Print(Debug1Str::CannotOpen, u"eficompress", Input);
      Result = SHELL_NOT_FOUND;
    }
    // The output is made even when the input does not open.
    if (EFI_ERROR(ShellLibOpenFileByName(Output, &Out, kReadWriteCreate, 0))) {
      Debug1Print(Debug1Str::CannotOpen, u"eficompress", Output);
      Result = SHELL_NOT_FOUND;
    }
    if (Result == SHELL_SUCCESS) Result = Compress(Input, In, Out, Output);
    if (In != nullptr) ShellLibCloseFile(&In);
    if (Out != nullptr) ShellLibCloseFile(&Out);
    return Result;
  });
}
