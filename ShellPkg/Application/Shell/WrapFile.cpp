// The wrapper that makes an ASCII file read and write as UCS-2 text.
#include <algorithm>

#include <Library/ShellCommandLib.h>
#include <Support/PoolPtr.h>
#include <Support/PoolVector.h>

#include "FileObjects.h"

namespace {

// One pool allocation for each wrapper, made by WrapFileCreate and freed by WrapFileClose or
// WrapFileDelete.
struct SHELL_WRAP_FILE {
  // Must stay the first member: callers hold its address, and Of casts that address back to the
  // whole structure.
  EFI_FILE_PROTOCOL File;
  // Given up with the wrapper: closing or deleting the wrapper does the same to this handle.
  EFI_FILE_PROTOCOL* Target;
  // A read at the start gives the tag first, once after each positioning there.
  bool TagPending;
};

SHELL_WRAP_FILE& Of(EFI_FILE_PROTOCOL* This) { return *reinterpret_cast<SHELL_WRAP_FILE*>(This); }
EFI_FILE_PROTOCOL& TargetOf(EFI_FILE_PROTOCOL* This) { return *Of(This).Target; }

// Each byte of the target becomes one CHAR16, so sizes double on the way out. With the tag
// pending, a 10-byte buffer has room for 5 characters: the tag and 4 bytes from the target. If the
// target gives only 3, *BufferSize becomes 2 + 3 * 2 = 8.
EFI_STATUS EFIAPI WrapFileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  *BufferSize &= ~static_cast<UINTN>(1);
  if (*BufferSize == 0) return EFI_SUCCESS;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  SHELL_WRAP_FILE& File = Of(This);
  auto* Text = static_cast<CHAR16*>(Buffer);
  UINTN Characters = *BufferSize / sizeof(CHAR16);
  UINTN Given = 0;
  if (File.TagPending) {
    *Text++ = kUnicodeFileTag;
    --Characters;
    Given = sizeof(CHAR16);
  }
  PoolVector<UINT8> Bytes;
  RETURN_IF_ERROR(Bytes.Resize(Characters));
  UINTN Read = Characters;
  // A 2-byte buffer with the tag pending leaves no room for text, so the target is not touched and
  // the tag is returned alone.
  if (Read != 0) RETURN_IF_ERROR(File.Target->Read(File.Target, &Read, Bytes.data()));
  // Cleared only once the target's read has succeeded, so a failed read at the start still has the
  // tag to give next time.
  File.TagPending = false;
  std::copy_n(Bytes.data(), Read, Text);
  *BufferSize = Given + Read * sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WrapFileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string_view Text = ShellCountedText(Buffer, *BufferSize);
  PoolVector<UINT8> Bytes;
  RETURN_IF_ERROR(Bytes.Resize(Text.size()));
  // Only the low byte of each character is kept: 0x0041 is written as 0x41, and so is 0x0141.
  std::transform(Text.begin(), Text.end(), Bytes.begin(),
                 [](CHAR16 Character) { return static_cast<UINT8>(Character); });
  UINTN Size = Bytes.size();
  // The caller's size stays as it was: it counted characters, the file takes bytes.
  return TargetOf(This).Write(&TargetOf(This), &Size, Bytes.data());
}

// The shell noted the wrapped handle when it opened it, and sees only the wrapper when that is
// closed: the note goes here, before the address can be given to another handle.
EFI_STATUS EFIAPI WrapFileClose(EFI_FILE_PROTOCOL* This) {
  // Takes the wrapper back from the caller and frees it on return, after the target's Close has
  // run and whatever status that gives.
  const PoolPtr<SHELL_WRAP_FILE> File{&Of(This)};
  ShellCommandUntrackFileHandle(File->Target);
  return File->Target->Close(File->Target);
}

EFI_STATUS EFIAPI WrapFileDelete(EFI_FILE_PROTOCOL* This) {
  const PoolPtr<SHELL_WRAP_FILE> File{&Of(This)};
  ShellCommandUntrackFileHandle(File->Target);
  return File->Target->Delete(File->Target);
}

// The new handle comes straight from the target and is not wrapped, so reads through it give plain
// bytes.
EFI_STATUS EFIAPI WrapFileOpen(EFI_FILE_PROTOCOL* This, EFI_FILE_PROTOCOL** NewHandle,
                               const CHAR16* FileName, UINT64 OpenMode, UINT64 Attributes) {
  return TargetOf(This).Open(&TargetOf(This), NewHandle, FileName, OpenMode, Attributes);
}

// Positions count the target's bytes, without the tag: after the 8-byte read of tag and 3
// characters from the start, this gives 3.
EFI_STATUS EFIAPI WrapFileGetPosition(EFI_FILE_PROTOCOL* This, UINT64* Position) {
  return TargetOf(This).GetPosition(&TargetOf(This), Position);
}

EFI_STATUS EFIAPI WrapFileSetPosition(EFI_FILE_PROTOCOL* This, UINT64 Position) {
  RETURN_IF_ERROR(TargetOf(This).SetPosition(&TargetOf(This), Position));
  // Reached only when the target has moved; a failed seek leaves the tag state alone.
  Of(This).TagPending = Position == 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WrapFileGetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                  UINTN* BufferSize, void* Buffer) {
  return TargetOf(This).GetInfo(&TargetOf(This), InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrapFileSetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* InformationType,
                                  UINTN BufferSize, const void* Buffer) {
  return TargetOf(This).SetInfo(&TargetOf(This), InformationType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI WrapFileFlush(EFI_FILE_PROTOCOL* This) {
  return TargetOf(This).Flush(&TargetOf(This));
}

}  // namespace

// Null for a null Target or an exhausted pool; Target then remains the caller's to close.
EFI_FILE_PROTOCOL* WrapFileCreate(EFI_FILE_PROTOCOL* Target) {
  if (Target == nullptr) return nullptr;
  PoolPtr<SHELL_WRAP_FILE> File = MakePool<SHELL_WRAP_FILE>();
  if (!File) return nullptr;
  File->File = {.Revision = EFI_FILE_PROTOCOL_REVISION,
                .Open = WrapFileOpen,
                .Close = WrapFileClose,
                .Delete = WrapFileDelete,
                .Read = WrapFileRead,
                .Write = WrapFileWrite,
                .GetPosition = WrapFileGetPosition,
                .SetPosition = WrapFileSetPosition,
                .GetInfo = WrapFileGetInfo,
                .SetInfo = WrapFileSetInfo,
                .Flush = WrapFileFlush};
  File->Target = Target;
  UINT64 Position = 0;
  // A target already past its start, or one whose position cannot be read, gets no tag.
  File->TagPending = !EFI_ERROR(Target->GetPosition(Target, &Position)) && Position == 0;
  return &File.Release()->File;
}
