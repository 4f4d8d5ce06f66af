// The console files: standard input, output and error, and the null file.
#include <algorithm>

#include <Library/UefiLib.h>

#include "FileObjects.h"
#include "LineEditor.h"

namespace {

bool mConsoleOutSuppressed;

// The smallest buffer that holds one character and its terminator.
constexpr UINTN kSmallestLineBuffer = 4;

EFI_STATUS EFIAPI StdInFileRead(EFI_FILE_PROTOCOL*, UINTN* BufferSize, void* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  if (*BufferSize < kSmallestLineBuffer) {
    *BufferSize = kSmallestLineBuffer;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out = *gST->ConOut;
  UINTN Columns = 80;
  UINTN Rows = 25;
  Out.QueryMode(&Out, static_cast<UINTN>(Out.Mode->Mode), &Columns, &Rows);
  // The line may fill the screen but its last row, and the buffer but its terminator.
  const UINTN ScreenRoom = Columns * (Rows - 1) - static_cast<UINTN>(Out.Mode->CursorColumn);
  const UINTN Longest = std::min(ScreenRoom, *BufferSize / sizeof(CHAR16)) - 1;
  PoolString Line;
  LineEditor Plain;
  LineEditor& Editor = gShellLineEditor != nullptr ? *gShellLineEditor : Plain;
  const EFI_STATUS Status = Editor.ReadLine(*gST->ConIn, Out, Longest, Line);
  auto* const Text = static_cast<CHAR16*>(Buffer);
  if (EFI_ERROR(Status)) {
    Text[0] = u'\0';
    *BufferSize = 0;
    return Status;
  }
  std::copy_n(Line.CStr(), Line.Length() + 1, Text);
  *BufferSize = Line.Length() * sizeof(CHAR16);
  return EFI_SUCCESS;
}

// Writes at most Size / 2 characters of Buffer to Out.
EFI_STATUS WriteCounted(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out, std::u16string_view Text) {
  PoolString Copy = PoolString::CopyOf(Text);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  return Out.OutputString(&Out, Copy.Get());
}

EFI_STATUS EFIAPI StdOutFileWrite(EFI_FILE_PROTOCOL*, UINTN* BufferSize, const void* Buffer) {
  if (mConsoleOutSuppressed) return EFI_UNSUPPORTED;
  if (BufferSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string_view Text = ShellCountedText(Buffer, *BufferSize);
  if (!Text.empty() && Text.front() == kUnicodeFileTag) Text.remove_prefix(1);
  return WriteCounted(*gST->ConOut, Text);
}

EFI_STATUS EFIAPI StdErrFileWrite(EFI_FILE_PROTOCOL*, UINTN* BufferSize, const void* Buffer) {
  if (BufferSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  return WriteCounted(*gST->StdErr, ShellCountedText(Buffer, *BufferSize));
}

EFI_STATUS EFIAPI NulFileRead(EFI_FILE_PROTOCOL*, UINTN* BufferSize, void*) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  *BufferSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NulFileWrite(EFI_FILE_PROTOCOL*, UINTN*, const void*) { return EFI_SUCCESS; }

constexpr EFI_FILE_PROTOCOL ConsoleFile(decltype(EFI_FILE_PROTOCOL::Read) Read,
                                        decltype(EFI_FILE_PROTOCOL::Write) Write) {
  using namespace ConsoleFileSlots;
  return {.Revision = EFI_FILE_PROTOCOL_REVISION,
          .Open = Open,
          .Close = Nop,
          .Delete = Nop,
          .Read = Read,
          .Write = Write,
          .GetPosition = GetPosition,
          .SetPosition = SetPosition,
          .GetInfo = GetInfo,
          .SetInfo = SetInfo,
          .Flush = Nop};
}

EFI_FILE_PROTOCOL mStdIn = ConsoleFile(StdInFileRead, ConsoleFileSlots::UnsupportedWrite);
EFI_FILE_PROTOCOL mStdOut = ConsoleFile(ConsoleFileSlots::Unsupported, StdOutFileWrite);
EFI_FILE_PROTOCOL mStdErr = ConsoleFile(ConsoleFileSlots::Unsupported, StdErrFileWrite);
EFI_FILE_PROTOCOL mNul = ConsoleFile(NulFileRead, NulFileWrite);

}  // namespace

namespace ConsoleFileSlots {
EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL*, EFI_FILE_PROTOCOL**, const CHAR16*, UINT64, UINT64) {
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI Nop(EFI_FILE_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI Unsupported(EFI_FILE_PROTOCOL*, UINTN*, void*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnsupportedWrite(EFI_FILE_PROTOCOL*, UINTN*, const void*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetPosition(EFI_FILE_PROTOCOL*, UINT64*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetPosition(EFI_FILE_PROTOCOL*, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN*, void*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfo(EFI_FILE_PROTOCOL*, const EFI_GUID*, UINTN, const void*) {
  return EFI_UNSUPPORTED;
}
}  // namespace ConsoleFileSlots

std::u16string_view ShellCountedText(const void* Buffer, UINTN Size) {
  const std::u16string_view Text{static_cast<const CHAR16*>(Buffer), Size / sizeof(CHAR16)};
  return Text.substr(0, std::min(Text.find(u'\0'), Text.size()));
}

EFI_FILE_PROTOCOL* ShellStdInFile() { return &mStdIn; }
EFI_FILE_PROTOCOL* ShellStdOutFile() { return &mStdOut; }
EFI_FILE_PROTOCOL* ShellStdErrFile() { return &mStdErr; }
EFI_FILE_PROTOCOL* ShellNulFile() { return &mNul; }

void ShellSetConsoleOutSuppressed(bool Suppressed) { mConsoleOutSuppressed = Suppressed; }
bool ShellConsoleOutSuppressed() { return mConsoleOutSuppressed; }
