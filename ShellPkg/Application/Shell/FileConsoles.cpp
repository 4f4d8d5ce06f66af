// The text input and output that stand in for the console while it is redirected to a file.
#include <Library/FileHandleLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>

#include "FileObjects.h"

bool gShellInputIsAscii;

namespace {

SHELL_FILE_TEXT_IN& InOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This) {
  return *reinterpret_cast<SHELL_FILE_TEXT_IN*>(This);
}

EFI_STATUS EFIAPI FileTextInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI FileTextInReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key) {
  if (This == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  SHELL_FILE_TEXT_IN& TextIn = InOf(This);
  const UINT64 KeySize = gShellInputIsAscii ? 1 : sizeof(CHAR16);
  for (;;) {
    if (TextIn.Remaining == 0) return EFI_NOT_READY;
    CHAR16 Character = 0;
    UINTN Size = sizeof(Character);
    RETURN_IF_ERROR(TextIn.File->Read(TextIn.File, &Size, &Character));
    if (Size == 0) {
      TextIn.Remaining = 0;
      return EFI_NOT_READY;
    }
    // The tag is no key. An ASCII file's wrapper makes it up, so it takes none of the file's bytes.
    if (Character == kUnicodeFileTag) {
      if (!gShellInputIsAscii) TextIn.Remaining -= std::min(TextIn.Remaining, KeySize);
      continue;
    }
    TextIn.Remaining -= std::min(TextIn.Remaining, KeySize);
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = Character;
    return EFI_SUCCESS;
  }
}

// A key is always there to be read, so waiting never blocks.
void EFIAPI FileTextInWaitNotify(EFI_EVENT Event, void*) { gBS->SignalEvent(Event); }

// The bytes between the file's position and its end; 0 when either cannot be read.
UINT64 BytesLeft(EFI_FILE_PROTOCOL* File) {
  UINT64 Size = 0;
  UINT64 Position = 0;
  if (EFI_ERROR(FileHandleQuerySize(File, &Size))) return 0;
  if (EFI_ERROR(File->GetPosition(File, &Position)) || Position > Size) return 0;
  return Size - Position;
}

SHELL_FILE_TEXT_OUT& OutOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return *reinterpret_cast<SHELL_FILE_TEXT_OUT*>(This);
}

EFI_STATUS EFIAPI FileTextOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                          const CHAR16* String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_PROTOCOL& File = *OutOf(This).File;
  UINTN Size = StrLen(String) * sizeof(CHAR16);
  return File.Write(&File, &Size, String);
}

EFI_STATUS EFIAPI FileTextOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode,
                                       UINTN* Columns, UINTN* Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Replaced = *OutOf(This).Replaced;
  return Replaced.QueryMode(&Replaced, Mode, Columns, Rows);
}

EFI_STATUS EFIAPI FileTextOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileTextOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16*) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileTextOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FileTextOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileTextOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI FileTextOutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) {
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI FileTextOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) {
  return EFI_SUCCESS;
}

}  // namespace

SHELL_FILE_TEXT_IN* FileTextInCreate(EFI_FILE_PROTOCOL* File, EFI_HANDLE* Handle) {
  if (File == nullptr || Handle == nullptr) return nullptr;
  PoolPtr<SHELL_FILE_TEXT_IN> TextIn = MakePool<SHELL_FILE_TEXT_IN>();
  if (!TextIn) return nullptr;
  TextIn->Protocol.Reset = FileTextInReset;
  TextIn->Protocol.ReadKeyStroke = FileTextInReadKey;
  TextIn->File = File;
  TextIn->Remaining = BytesLeft(File);
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, FileTextInWaitNotify, nullptr,
                                 &TextIn->Protocol.WaitForKey))) {
    return nullptr;
  }
  *Handle = nullptr;
  if (EFI_ERROR(InstallProtocol(*Handle, TextIn->Protocol))) {
    gBS->CloseEvent(TextIn->Protocol.WaitForKey);
    return nullptr;
  }
  TextIn->Handle = *Handle;
  return TextIn.Release();
}

EFI_STATUS FileTextInClose(SHELL_FILE_TEXT_IN* TextIn) {
  if (TextIn == nullptr) return EFI_INVALID_PARAMETER;
  const PoolPtr<SHELL_FILE_TEXT_IN> Freed{TextIn};
  const EFI_STATUS Closed = gBS->CloseEvent(TextIn->Protocol.WaitForKey);
  const EFI_STATUS Uninstalled = gBS->UninstallProtocolInterface(
      TextIn->Handle, &EFI_SIMPLE_TEXT_INPUT_PROTOCOL::kGuid, &TextIn->Protocol);
  return EFI_ERROR(Closed) ? Closed : Uninstalled;
}

SHELL_FILE_TEXT_OUT* FileTextOutCreate(EFI_FILE_PROTOCOL* File, EFI_HANDLE* Handle,
                                       EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Replaced) {
  if (File == nullptr || Handle == nullptr || Replaced == nullptr) return nullptr;
  PoolPtr<SHELL_FILE_TEXT_OUT> TextOut = MakePool<SHELL_FILE_TEXT_OUT>();
  PoolPtr<EFI_SIMPLE_TEXT_OUTPUT_MODE> Mode =
      PoolPtr<EFI_SIMPLE_TEXT_OUTPUT_MODE>::CopyOf(Replaced->Mode, sizeof(*Replaced->Mode));
  if (!TextOut || !Mode) return nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Protocol = TextOut->Protocol;
  Protocol.Reset = FileTextOutReset;
  Protocol.OutputString = FileTextOutOutputString;
  Protocol.TestString = FileTextOutTestString;
  Protocol.QueryMode = FileTextOutQueryMode;
  Protocol.SetMode = FileTextOutSetMode;
  Protocol.SetAttribute = FileTextOutSetAttribute;
  Protocol.ClearScreen = FileTextOutClearScreen;
  Protocol.SetCursorPosition = FileTextOutSetCursorPosition;
  Protocol.EnableCursor = FileTextOutEnableCursor;
  Protocol.Mode = Mode.Get();
  TextOut->File = File;
  TextOut->Replaced = Replaced;
  *Handle = nullptr;
  if (EFI_ERROR(InstallProtocol(*Handle, Protocol))) return nullptr;
  TextOut->Handle = *Handle;
  Mode.Release();
  return TextOut.Release();
}

void FileTextOutClose(SHELL_FILE_TEXT_OUT* TextOut) {
  if (TextOut == nullptr) return;
  const PoolPtr<SHELL_FILE_TEXT_OUT> Freed{TextOut};
  gBS->UninstallProtocolInterface(TextOut->Handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid,
                                  &TextOut->Protocol);
  const PoolPtr<EFI_SIMPLE_TEXT_OUTPUT_MODE> Mode{TextOut->Protocol.Mode};
}
