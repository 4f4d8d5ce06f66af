// efidecompress: a UEFI-compressed image back into its file, through the firmware's decompress
// protocol.
#include <Library/UefiLib.h>
#include <Protocol/Decompress.h>

#include "CompressStrings.h"
#include "Debug1Commands.h"
#include "FileCommon.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"efidecompress");
constexpr UINT64 kReadWriteCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

SHELL_STATUS ResultOf(EFI_STATUS Status) {
  Debug1Print(Debug1Str::DecompressFailed, Status);
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

SHELL_STATUS Decompress(const CHAR16* Found, const CHAR16* Input, const CHAR16* Output,
                        SHELL_FILE_HANDLE In) {
  PoolPtr<UINT8> Bytes;
  UINT64 Size = 0;
  EFI_STATUS Status = Debug1ReadWholeFile(In, Bytes, Size);
  if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES) {
    Debug1Print(Debug1Str::ReadError, u"efidecompress", Input);
    return SHELL_DEVICE_ERROR;
  }
  void* Interface = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = gBS->LocateProtocol(&EFI_DECOMPRESS_PROTOCOL::kGuid, nullptr, &Interface);
  }
  auto* const Decompressor = static_cast<EFI_DECOMPRESS_PROTOCOL*>(Interface);
  UINT32 OriginalSize = 0, ScratchSize = 0;
  // The protocol takes 32-bit sizes: a larger file cannot be an image.
  if (!EFI_ERROR(Status) && Size > UINT32_MAX) {
    Debug1Print(Debug1Str::NotCompressed, Found);
    return SHELL_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    Status = Decompressor->GetInfo(Decompressor, Bytes.Get(), static_cast<UINT32>(Size),
                                   &OriginalSize, &ScratchSize);
  }
  if (EFI_ERROR(Status) || OriginalSize == 0) {
    Debug1Print(Debug1Str::NotCompressed, Found);
    return EFI_ERROR(Status) ? ResultOf(Status) : SHELL_NOT_FOUND;
  }
  SHELL_FILE_HANDLE Out = nullptr;
  Status = ShellLibOpenFileByName(Output, &Out, kReadWriteCreate, 0);
  if (EFI_ERROR(Status)) {
    Debug1Print(Debug1Str::OpenFailedWith, Output, Status);
    return ResultOf(Status);
  }
  const auto Original = PoolPtr<UINT8>::Zeroed(OriginalSize);
  const auto Scratch = PoolPtr<UINT8>::Zeroed(ScratchSize);
  Status = !Original || !Scratch
               ? EFI_OUT_OF_RESOURCES
               : Decompressor->Decompress(Decompressor, Bytes.Get(), static_cast<UINT32>(Size),
                                          Original.Get(), OriginalSize, Scratch.Get(), ScratchSize);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (EFI_ERROR(Status)) {
    Result = ResultOf(Status);
  } else if (EFI_ERROR(Debug1WriteWholeFile(Out, Original.Get(), OriginalSize))) {
    Debug1Print(Debug1Str::WriteError, u"efidecompress", Output);
    Result = SHELL_DEVICE_ERROR;
  }
  ShellLibCloseFile(&Out);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdEfidecompress(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    PoolString Found;
    if (const SHELL_STATUS Checked = Debug1CheckFilePair(Params, u"efidecompress", Found);
        Checked != SHELL_SUCCESS) {
      return Checked;
    }
    SHELL_FILE_HANDLE In = nullptr;
    if (EFI_ERROR(ShellLibOpenFileByName(Found.CStr(), &In, EFI_FILE_MODE_READ, 0))) {
      Debug1Print(Debug1Str::CannotOpen, u"efidecompress", Params.Positional(1));
      return SHELL_NOT_FOUND;
    }
    const SHELL_STATUS Result =
        Decompress(Found.CStr(), Params.Positional(1), Params.Positional(2), In);
    ShellLibCloseFile(&In);
    return Result;
  });
}
