// dblk: dumps blocks of the block device that a map name stands for.
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>

#include "Debug1Commands.h"
#include "FileStrings.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"dblk");
constexpr UINT64 kMostBlocks = 16;

bool ReadHex(const CHAR16* Text, UINT64& Value) {
  if (!ShellLibIsNumber(Text, true) || EFI_ERROR(ShellLibTextToUint64(Text, &Value, true, true))) {
    Debug1Print(Debug1Str::InvalidArgument, u"dblk", Text);
    return false;
  }
  return true;
}

SHELL_STATUS Dump(const CHAR16* Name, UINT64 Lba, UINT64 Blocks) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = ShellLibShell()->GetDevicePathFromMap(Name);
  if (Path == nullptr) {
    Debug1Print(Debug1Str::InvalidArgument, u"dblk", Name);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = Path;
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status =
      gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL::kGuid, &Remaining, &Handle);
  if (Status == EFI_NOT_FOUND) {
    Debug1Print(Debug1Str::NoProtocol, u"dblk", Name, u"BlockIo");
    return SHELL_INVALID_PARAMETER;
  }
  void* Interface = nullptr;
  if (EFI_ERROR(Status) ||
      EFI_ERROR(gBS->OpenProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &Interface, gImageHandle,
                                  nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return SHELL_NOT_FOUND;
  }
  auto* const BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(Interface);
  const UINT32 BlockSize = BlockIo->Media->BlockSize;
  const UINTN Size = static_cast<UINTN>(BlockSize * Blocks);
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (BlockSize == 0) {
    PoolString Line;
    Line.AppendFormat(u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n", BlockSize, Blocks);
    ShellLibWriteText(Line);
    return Result;
  }
  const UINTN Align = BlockIo->Media->IoAlign == 0 ? 1 : BlockIo->Media->IoAlign;
  const auto Buffer = PoolPtr<UINT8>::Zeroed(Size + Align);
  if (!Buffer) return SHELL_OUT_OF_RESOURCES;
  const UINTN Start = reinterpret_cast<UINTN>(Buffer.Get());
  auto* const Aligned = reinterpret_cast<UINT8*>((Start + Align - 1) / Align * Align);
  if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, Size, Aligned))) {
    Debug1Print(Debug1Str::ReadError, u"dblk", u"BlockIo");
    return SHELL_DEVICE_ERROR;
  }
  Debug1Print(Debug1Str::DblkHeader, Lba, Size, BlockIo);
  ShellCommandDumpHex(2, 0, Size, Aligned);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDblk(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    const UINTN Count = Params.PositionalCount();
    if (Count < 2) {
      Debug1Print(Debug1Str::TooFew, u"dblk");
      return SHELL_INVALID_PARAMETER;
    }
    if (Count > 4) {
      Debug1Print(Debug1Str::TooMany, u"dblk");
      return SHELL_INVALID_PARAMETER;
    }
    UINT64 Lba = 0, Blocks = 1;
    bool Valid = true;
    if (const CHAR16* const Text = Params.Positional(2)) Valid = ReadHex(Text, Lba) && Valid;
    if (const CHAR16* const Text = Params.Positional(3)) {
      if (!ReadHex(Text, Blocks)) {
        Valid = false;
      } else if (Blocks == 0) {
        Debug1Print(Debug1Str::InvalidArgument, u"dblk", Text);
        Valid = false;
      }
    }
    if (!Valid) return SHELL_INVALID_PARAMETER;
    if (Blocks > kMostBlocks) Blocks = kMostBlocks;
    return Dump(Params.Positional(1), Lba, Blocks);
  });
}
