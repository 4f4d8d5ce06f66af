// Reading text files line by line, in UCS-2 or in bytes.
#include <Library/DebugLib.h>
#include <Library/ShellFileLib.h>

namespace {

constexpr CHAR16 kUnicodeTag = 0xFEFF;

// At the start of a file its tag says whether it is UCS-2; a file without one is read in bytes.
EFI_STATUS ReadTag(SHELL_FILE_HANDLE Handle, bool* Ascii) {
  UINT64 Position = 0;
  RETURN_IF_ERROR(ShellLibGetFilePosition(Handle, &Position));
  if (Position != 0) return EFI_SUCCESS;
  CHAR16 Tag = 0;
  UINTN Size = sizeof Tag;
  RETURN_IF_ERROR(ShellLibReadFile(Handle, &Size, &Tag));
  if (Size == sizeof Tag && Tag == kUnicodeTag) {
    *Ascii = false;
    return EFI_SUCCESS;
  }
  *Ascii = true;
  return ShellLibSetFilePosition(Handle, 0);
}

}  // namespace

EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16* Buffer, UINTN* Size,
                                   bool Truncate, bool* Ascii) {
  if (Handle == nullptr || Size == nullptr || Ascii == nullptr) return EFI_INVALID_PARAMETER;
  if (Buffer == nullptr && *Size != 0) return EFI_INVALID_PARAMETER;
  if (Buffer != nullptr && *Size >= sizeof(CHAR16)) *Buffer = u'\0';
  RETURN_IF_ERROR(ReadTag(Handle, Ascii));
  UINT64 LineStart = 0;
  RETURN_IF_ERROR(ShellLibGetFilePosition(Handle, &LineStart));

  UINTN Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  bool ReadAnything = false;
  for (;;) {
    CHAR16 Character = 0;
    UINTN CharacterSize = *Ascii ? 1 : sizeof(CHAR16);
    Status = ShellLibReadFile(Handle, &CharacterSize, &Character);
    if (EFI_ERROR(Status)) break;
    if (CharacterSize == 0) {
      Status = ReadAnything ? EFI_SUCCESS : EFI_END_OF_FILE;
      break;
    }
    ReadAnything = true;
    if (Character == u'\n') break;
    if (2 * (Count + 1) < *Size) {
      Buffer[Count] = Character;
      Buffer[Count + 1] = u'\0';
    }
    ++Count;
  }
  if (EFI_ERROR(Status)) return Status;

  const UINTN Needed = 2 * (Count + 1);
  if (Needed > *Size) {
    *Size = Needed;
    if (Truncate) {
      WriteDebugMessage(DEBUG_WARN, "The line was truncated in ShellFileHandleReadLine\n");
    } else {
      ShellLibSetFilePosition(Handle, LineStart);
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  while (Count > 0 && Buffer[Count - 1] == u'\r') Buffer[--Count] = u'\0';
  return Status;
}

PoolString ShellLibReadLineAlloc(SHELL_FILE_HANDLE Handle, bool* Ascii) {
  UINTN Size = 0;
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, nullptr, &Size, false, Ascii);
  if (Status != EFI_BUFFER_TOO_SMALL) return {};
  PoolString Line;
  if (EFI_ERROR(Line.Reserve(Size / sizeof(CHAR16)))) return {};
  Status = ShellFileHandleReadLine(Handle, Line.Get(), &Size, false, Ascii);
  if (EFI_ERROR(Status)) return {};
  Line.Remeasure();
  return Line;
}
