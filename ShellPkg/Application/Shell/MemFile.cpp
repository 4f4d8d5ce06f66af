// The memory file of pipes and help pages.
#include <algorithm>

#include <Guid/FileInfo.h>
#include <Library/MemoryLib.h>
#include <Support/PoolPtr.h>
#include <Support/PoolVector.h>

#include "FileObjects.h"

namespace {

// The information record of a memory file: the fixed part and an empty name, 8-byte aligned.
constexpr UINTN kMemFileInfoSize = 88;
static_assert(kMemFileInfoSize >= SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16));

struct SHELL_MEM_FILE {
  EFI_FILE_PROTOCOL File;
  PoolVector<UINT8> Contents;  // Its size is the file's size.
  UINT64 Position;
  bool Unicode;
};

SHELL_MEM_FILE& Of(EFI_FILE_PROTOCOL* This) { return *reinterpret_cast<SHELL_MEM_FILE*>(This); }

// Stores Bytes at the position and ends the file after them.
EFI_STATUS Store(SHELL_MEM_FILE& File, std::span<const UINT8> Bytes) {
  const UINTN End = static_cast<UINTN>(File.Position) + Bytes.size();
  RETURN_IF_ERROR(File.Contents.Resize(End));
  std::copy(Bytes.begin(), Bytes.end(), File.Contents.data() + File.Position);
  File.Position = End;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  SHELL_MEM_FILE& File = Of(This);
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN Left = File.Contents.size() - static_cast<UINTN>(File.Position);
  *BufferSize = std::min(*BufferSize, Left);
  if (*BufferSize == 0) return EFI_SUCCESS;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  CopyMem(Buffer, File.Contents.data() + File.Position, *BufferSize);
  File.Position += *BufferSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  SHELL_MEM_FILE& File = Of(This);
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (File.Unicode) return Store(File, {static_cast<const UINT8*>(Buffer), *BufferSize});
  // An ASCII file keeps the low byte of each character, up to a terminator if there is one.
  const std::u16string_view Text = ShellCountedText(Buffer, *BufferSize);
  PoolVector<UINT8> Ascii;
  RETURN_IF_ERROR(Ascii.Resize(Text.size()));
  std::transform(Text.begin(), Text.end(), Ascii.begin(),
                 [](CHAR16 Character) { return static_cast<UINT8>(Character); });
  return Store(File, {Ascii.data(), Ascii.size()});
}

EFI_STATUS EFIAPI MemFileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  if (Position == nullptr) return EFI_INVALID_PARAMETER;
  *Position = Of(This).Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  SHELL_MEM_FILE& File = Of(This);
  if (Position > File.Contents.size()) return EFI_INVALID_PARAMETER;
  File.Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                 UINTN* BufferSize, void* Buffer) {
  if (InformationType == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*InformationType != EFI_FILE_INFO::kGuid) return EFI_UNSUPPORTED;
  if (*BufferSize < kMemFileInfoSize) {
    *BufferSize = kMemFileInfoSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  ZeroMem(Buffer, kMemFileInfoSize);
  auto* const Info = static_cast<EFI_FILE_INFO*>(Buffer);
  Info->Size = kMemFileInfoSize;
  Info->FileSize = Info->PhysicalSize = Of(This).Contents.size();
  *BufferSize = kMemFileInfoSize;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemFileClose(EFI_FILE_PROTOCOL* This) {
  const PoolPtr<SHELL_MEM_FILE> Freed{&Of(This)};
  return EFI_SUCCESS;
}

}  // namespace

EFI_FILE_PROTOCOL* MemFileCreate(bool Unicode) {
  PoolPtr<SHELL_MEM_FILE> File = MakePool<SHELL_MEM_FILE>();
  if (!File) return nullptr;
  File->File = {.Revision = EFI_FILE_PROTOCOL_REVISION,
                .Open = ConsoleFileSlots::Open,
                .Close = MemFileClose,
                .Delete = ConsoleFileSlots::Nop,
                .Read = MemFileRead,
                .Write = MemFileWrite,
                .GetPosition = MemFileGetPosition,
                .SetPosition = MemFileSetPosition,
                .GetInfo = MemFileGetInfo,
                .SetInfo = ConsoleFileSlots::SetInfo,
                .Flush = ConsoleFileSlots::Nop};
  File->Unicode = Unicode;
  if (Unicode) {
    const CHAR16 Tag = kUnicodeFileTag;
    if (EFI_ERROR(Store(*File, {reinterpret_cast<const UINT8*>(&Tag), sizeof(Tag)}))) {
      return nullptr;
    }
  }
  return &File.Release()->File;
}
