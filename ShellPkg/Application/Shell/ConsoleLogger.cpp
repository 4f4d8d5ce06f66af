// The console logger.
#include "ConsoleLogger.h"

#include <algorithm>

#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextInputEx.h>
#include <Support/PoolPtr.h>
#include <Support/PoolString.h>

#include "BreakKeys.h"
#include "FileObjects.h"
#include "LineEditor.h"
#include "Redirection.h"
#include "ShellProtocol.h"
#include "Strings.h"

CONSOLE_HISTORY_RECORD* gShellConsoleLogger;

namespace {

constexpr UINTN kHistoryScreens = 3;
constexpr CHAR16 kLineFeed = u'\n';
constexpr CHAR16 kCarriageReturn = u'\r';
constexpr CHAR16 kBackspace = 0x08;

CONSOLE_HISTORY_RECORD& Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return *reinterpret_cast<CONSOLE_HISTORY_RECORD*>(This);
}
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Real(const CONSOLE_HISTORY_RECORD& Logger) {
  return *Logger.OldConOut;
}

UINTN HistoryRows(const CONSOLE_HISTORY_RECORD& Logger) {
  return Logger.RowsPerScreen * Logger.ScreenCount;
}
UINTN RowWidth(const CONSOLE_HISTORY_RECORD& Logger) { return Logger.ColumnsPerScreen + 2; }
bool HasHistory(const CONSOLE_HISTORY_RECORD& Logger) {
  return !Logger.Buffer.empty() && !Logger.AttributeBuffer.empty();
}
CHAR16* TextRow(CONSOLE_HISTORY_RECORD& Logger, UINTN Row) {
  return Logger.Buffer.data() + Row * RowWidth(Logger);
}
INT32* AttributeRow(CONSOLE_HISTORY_RECORD& Logger, UINTN Row) {
  return Logger.AttributeBuffer.data() + Row * Logger.ColumnsPerScreen;
}

// Empties the history and sizes it for the console's mode. Without memory there is no history,
// and recording does nothing.
EFI_STATUS ResizeBuffers(CONSOLE_HISTORY_RECORD& Logger) {
  Logger.Buffer.Clear();
  Logger.AttributeBuffer.Clear();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out = Real(Logger);
  UINTN Columns = 0;
  UINTN Rows = 0;
  RETURN_IF_ERROR(Out.QueryMode(&Out, static_cast<UINTN>(Out.Mode->Mode), &Columns, &Rows));
  Logger.ColumnsPerScreen = Columns;
  Logger.RowsPerScreen = Rows;
  if (EFI_ERROR(Logger.Buffer.Resize(HistoryRows(Logger) * RowWidth(Logger))) ||
      EFI_ERROR(Logger.AttributeBuffer.Resize(HistoryRows(Logger) * Columns))) {
    Logger.Buffer.Clear();
    Logger.AttributeBuffer.Clear();
    return EFI_OUT_OF_RESOURCES;
  }
  std::fill(Logger.Buffer.begin(), Logger.Buffer.end(), u'\0');
  std::fill(Logger.AttributeBuffer.begin(), Logger.AttributeBuffer.end(), 0);
  Logger.HistoryMode = *Out.Mode;
  return EFI_SUCCESS;
}

void BlankRow(CONSOLE_HISTORY_RECORD& Logger, UINTN Row, INT32 Attribute) {
  std::fill_n(TextRow(Logger, Row), Logger.ColumnsPerScreen, u' ');
  std::fill_n(AttributeRow(Logger, Row), Logger.ColumnsPerScreen, Attribute);
}

void RecordLineFeed(CONSOLE_HISTORY_RECORD& Logger) {
  const UINTN Row = static_cast<UINTN>(Logger.HistoryMode.CursorRow);
  if (Row + 1 < HistoryRows(Logger)) {
    // At the screen's bottom the live screen moves down the history.
    if (Row + 1 == Logger.OriginalStartRow + Logger.RowsPerScreen) {
      ++Logger.OriginalStartRow;
      ++Logger.CurrentStartRow;
    }
    ++Logger.HistoryMode.CursorRow;
    return;
  }
  // The history is full: its oldest row goes.
  std::copy(TextRow(Logger, 1), Logger.Buffer.end(), TextRow(Logger, 0));
  std::copy(AttributeRow(Logger, 1), Logger.AttributeBuffer.end(), AttributeRow(Logger, 0));
  BlankRow(Logger, HistoryRows(Logger) - 1, Logger.HistoryMode.Attribute);
}

void RecordCharacter(CONSOLE_HISTORY_RECORD& Logger, CHAR16 Character) {
  EFI_SIMPLE_TEXT_OUTPUT_MODE& Cursor = Logger.HistoryMode;
  if (static_cast<UINTN>(Cursor.CursorColumn) >= Logger.ColumnsPerScreen) {
    Cursor.CursorColumn = 0;
    RecordLineFeed(Logger);
  }
  const UINTN Row = static_cast<UINTN>(Cursor.CursorRow);
  const UINTN Column = static_cast<UINTN>(Cursor.CursorColumn);
  TextRow(Logger, Row)[Column] = Character;
  AttributeRow(Logger, Row)[Column] = Cursor.Attribute;
  ++Cursor.CursorColumn;
}

void Record(CONSOLE_HISTORY_RECORD& Logger, std::u16string_view Text) {
  if (!HasHistory(Logger)) return;
  for (const CHAR16 Character : Text) {
    switch (Character) {
      case kLineFeed:
        RecordLineFeed(Logger);
        break;
      case kCarriageReturn:
        Logger.HistoryMode.CursorColumn = 0;
        break;
      case kBackspace:
        if (Logger.HistoryMode.CursorColumn > 0) --Logger.HistoryMode.CursorColumn;
        break;
      default:
        RecordCharacter(Logger, Character);
        break;
    }
  }
}

EFI_STATUS PrintAndRecord(CONSOLE_HISTORY_RECORD& Logger, std::u16string_view Text) {
  PoolString Copy = PoolString::CopyOf(Text);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Real(Logger).OutputString(&Real(Logger), Copy.Get()));
  Record(Logger, Text);
  return EFI_SUCCESS;
}

bool IsControlS(const EFI_KEY_DATA& Key) {
  constexpr UINT32 kControl = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
  const UINT32 Shift = Key.KeyState.KeyShiftState;
  return Key.Key.UnicodeChar == u's' && Key.Key.ScanCode == SCAN_NULL &&
         (Shift & EFI_SHIFT_STATE_VALID) != 0 && (Shift & ~EFI_SHIFT_STATE_VALID) != 0 &&
         (Shift & ~(EFI_SHIFT_STATE_VALID | kControl)) == 0;
}

// Ctrl-S halted the output: wait for a key other than another Ctrl-S.
void WaitWhileHalted() {
  if (!gShellOutputHalted) return;
  gShellOutputHalted = false;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* InputEx = nullptr;
  if (gST->ConsoleInHandle == nullptr || EFI_ERROR(HandleProtocol(gST->ConsoleInHandle, InputEx))) {
    return;
  }
  for (;;) {
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &InputEx->WaitForKeyEx, &Index))) return;
    EFI_KEY_DATA Key{};
    if (EFI_ERROR(InputEx->ReadKeyStrokeEx(InputEx, &Key)) || !IsControlS(Key)) return;
  }
}

// Asks whether to go on after a screenful. False for a quit, which also ends the command.
bool ContinueAfterPage(CONSOLE_HISTORY_RECORD& Logger) {
  gShellProtocolState.PageBreak = false;
  ShellPromptAnswer Answer = ShellPromptAnswer::Quit;
  const EFI_STATUS Status = ShellLibPromptResponseHii(ShellPromptKind::QuitContinue, gShellStrings,
                                                      ShellStr::PageBreakPrompt, &Answer);
  gShellProtocolState.PageBreak = true;
  if (!EFI_ERROR(Status) && Answer == ShellPromptAnswer::Continue) {
    Logger.PageRowCounter = 0;
    return true;
  }
  Logger.OutputEnabled = false;
  ShellSignalBreak();
  return false;
}

// Writes Text in pieces that end at a line end or the screen's edge, counting rows.
EFI_STATUS OutputWithPageBreak(CONSOLE_HISTORY_RECORD& Logger, std::u16string_view Text) {
  UINTN LineStart = 0;
  for (UINTN Index = 0; Index < Text.size(); ++Index) {
    bool RowEnds = false;
    switch (Text[Index]) {
      case kLineFeed:
        RowEnds = true;
        break;
      case kCarriageReturn:
        Logger.PageColumn = 0;
        break;
      case kBackspace:
        if (Logger.PageColumn > 0) --Logger.PageColumn;
        break;
      default:
        RowEnds = ++Logger.PageColumn == Logger.ColumnsPerScreen;
        break;
    }
    if (RowEnds) {
      RETURN_IF_ERROR(PrintAndRecord(Logger, Text.substr(LineStart, Index + 1 - LineStart)));
      LineStart = Index + 1;
      ++Logger.PageRowCounter;
      Logger.PageColumn = 0;
    }
    if (Logger.PageRowCounter + 1 >= Logger.RowsPerScreen && !ContinueAfterPage(Logger)) {
      return EFI_DEVICE_ERROR;
    }
  }
  return LineStart < Text.size() ? PrintAndRecord(Logger, Text.substr(LineStart)) : EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleLogOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                         const CHAR16* String) {
  if (ShellConsoleOutSuppressed()) return EFI_UNSUPPORTED;
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  CONSOLE_HISTORY_RECORD& Logger = Of(This);
  WaitWhileHalted();
  if (!Logger.OutputEnabled) return EFI_DEVICE_ERROR;
  if (!gShellProtocolState.PageBreak) return PrintAndRecord(Logger, String);
  return OutputWithPageBreak(Logger, String);
}

EFI_STATUS EFIAPI ConsoleLogTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                       const CHAR16* String) {
  return Real(Of(This)).TestString(&Real(Of(This)), String);
}

EFI_STATUS EFIAPI ConsoleLogQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Mode,
                                      UINTN* Columns, UINTN* Rows) {
  return Real(Of(This)).QueryMode(&Real(Of(This)), Mode, Columns, Rows);
}

EFI_STATUS EFIAPI ConsoleLogSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute) {
  RETURN_IF_ERROR(Real(Of(This)).SetAttribute(&Real(Of(This)), Attribute));
  Of(This).HistoryMode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleLogEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible) {
  RETURN_IF_ERROR(Real(Of(This)).EnableCursor(&Real(Of(This)), Visible));
  Of(This).HistoryMode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleLogSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column,
                                              UINTN Row) {
  if (ShellConsoleOutSuppressed()) return EFI_UNSUPPORTED;
  CONSOLE_HISTORY_RECORD& Logger = Of(This);
  RETURN_IF_ERROR(Real(Logger).SetCursorPosition(&Real(Logger), Column, Row));
  Logger.HistoryMode.CursorColumn = static_cast<INT32>(Column);
  Logger.HistoryMode.CursorRow = static_cast<INT32>(Row + Logger.OriginalStartRow);
  return EFI_SUCCESS;
}

// The live screen and what follows it in the history are blank now; what scrolled off stays.
void ForgetLiveScreen(CONSOLE_HISTORY_RECORD& Logger) {
  Logger.HistoryMode.CursorColumn = 0;
  Logger.HistoryMode.CursorRow = static_cast<INT32>(Logger.OriginalStartRow);
  if (!HasHistory(Logger)) return;
  for (UINTN Row = Logger.OriginalStartRow; Row < HistoryRows(Logger); ++Row) {
    BlankRow(Logger, Row, Real(Logger).Mode->Attribute);
  }
}

EFI_STATUS EFIAPI ConsoleLogClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  if (ShellConsoleOutSuppressed()) return EFI_UNSUPPORTED;
  CONSOLE_HISTORY_RECORD& Logger = Of(This);
  RETURN_IF_ERROR(Real(Logger).ClearScreen(&Real(Logger)));
  ForgetLiveScreen(Logger);
  return EFI_SUCCESS;
}

// After a reset the history starts again where the live screen is.
void RestartHistory(CONSOLE_HISTORY_RECORD& Logger) {
  ResizeBuffers(Logger);
  Logger.HistoryMode.CursorRow += static_cast<INT32>(Logger.OriginalStartRow);
}

EFI_STATUS EFIAPI ConsoleLogReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                  BOOLEAN ExtendedVerification) {
  CONSOLE_HISTORY_RECORD& Logger = Of(This);
  RETURN_IF_ERROR(Real(Logger).Reset(&Real(Logger), ExtendedVerification));
  if (ExtendedVerification) Logger.OriginalStartRow = Logger.CurrentStartRow = 0;
  RestartHistory(Logger);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleLogSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber) {
  CONSOLE_HISTORY_RECORD& Logger = Of(This);
  RETURN_IF_ERROR(Real(Logger).SetMode(&Real(Logger), ModeNumber));
  Logger.LoggerConOut.Mode = Real(Logger).Mode;
  Logger.OriginalStartRow = Logger.CurrentStartRow = 0;
  ResizeBuffers(Logger);
  return ConsoleLogClearScreen(This);
}

// Writes the run of cells [Column, End) of a history row at screen row ScreenRow.
void DrawRun(CONSOLE_HISTORY_RECORD& Logger, UINTN Row, UINTN ScreenRow, UINTN Column, UINTN End) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out = Real(Logger);
  PoolString Run = PoolString::CopyOf({TextRow(Logger, Row) + Column, End - Column});
  if (!Run) return;
  Out.SetAttribute(&Out, static_cast<UINTN>(AttributeRow(Logger, Row)[Column]));
  Out.SetCursorPosition(&Out, Column, ScreenRow);
  Out.OutputString(&Out, Run.Get());
}

EFI_STATUS Redraw(CONSOLE_HISTORY_RECORD& Logger) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out = Real(Logger);
  const UINTN Attribute = static_cast<UINTN>(Out.Mode->Attribute);
  Out.EnableCursor(&Out, false);
  Out.SetCursorPosition(&Out, 0, 0);
  for (UINTN ScreenRow = 0; ScreenRow < Logger.RowsPerScreen; ++ScreenRow) {
    const UINTN Row = Logger.CurrentStartRow + ScreenRow;
    const CHAR16* const Text = TextRow(Logger, Row);
    const INT32* const Attributes = AttributeRow(Logger, Row);
    // Writing the screen's last cell would scroll it.
    const bool LastRow = ScreenRow + 1 == Logger.RowsPerScreen;
    const UINTN Width = Logger.ColumnsPerScreen - (LastRow ? 1 : 0);
    for (UINTN Column = 0; Column < Width;) {
      if (Text[Column] == u'\0') {
        ++Column;
        continue;
      }
      UINTN End = Column + 1;
      while (End < Width && Text[End] != u'\0' && Attributes[End] == Attributes[Column]) ++End;
      DrawRun(Logger, Row, ScreenRow, Column, End);
      Column = End;
    }
  }
  if (Logger.CurrentStartRow != Logger.OriginalStartRow) {
    Out.SetAttribute(&Out, Attribute);
    return EFI_SUCCESS;
  }
  const EFI_SIMPLE_TEXT_OUTPUT_MODE& Cursor = Logger.HistoryMode;
  Out.SetAttribute(&Out, static_cast<UINTN>(Cursor.Attribute));
  Out.SetCursorPosition(&Out, static_cast<UINTN>(Cursor.CursorColumn),
                        static_cast<UINTN>(Cursor.CursorRow) - Logger.OriginalStartRow);
  Out.EnableCursor(&Out, Cursor.CursorVisible);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ConsoleLoggerInstall(EFI_HANDLE Image, CONSOLE_HISTORY_RECORD*& Logger) {
  PoolPtr<CONSOLE_HISTORY_RECORD> Record = MakePool<CONSOLE_HISTORY_RECORD>();
  if (!Record) return EFI_OUT_OF_RESOURCES;
  Record->OldConOut = gST->ConOut;
  Record->OldConsoleHandle = gST->ConsoleOutHandle;
  Record->ScreenCount = kHistoryScreens;
  Record->OutputEnabled = true;
  ResizeBuffers(*Record);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Protocol = Record->LoggerConOut;
  Protocol.Reset = ConsoleLogReset;
  Protocol.OutputString = ConsoleLogOutputString;
  Protocol.TestString = ConsoleLogTestString;
  Protocol.QueryMode = ConsoleLogQueryMode;
  Protocol.SetMode = ConsoleLogSetMode;
  Protocol.SetAttribute = ConsoleLogSetAttribute;
  Protocol.ClearScreen = ConsoleLogClearScreen;
  Protocol.SetCursorPosition = ConsoleLogSetCursorPosition;
  Protocol.EnableCursor = ConsoleLogEnableCursor;
  Protocol.Mode = gST->ConOut->Mode;
  // The live screen starts where the console's cursor is.
  Record->HistoryMode.CursorRow = gST->ConOut->Mode->CursorRow;
  RETURN_IF_ERROR(InstallProtocol(Image, Protocol));
  Logger = Record.Release();
  gST->ConOut = &Logger->LoggerConOut;
  gST->ConsoleOutHandle = Image;
  ShellUpdateTableCrc(gST->Hdr);
  gShellConsoleLogger = Logger;
  return EFI_SUCCESS;
}

void ConsoleLoggerUninstall(CONSOLE_HISTORY_RECORD* Logger) {
  if (Logger == nullptr) return;
  const PoolPtr<CONSOLE_HISTORY_RECORD> Freed{Logger};
  gBS->UninstallProtocolInterface(gST->ConsoleOutHandle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid,
                                  &Logger->LoggerConOut);
  if (gST->ConOut == &Logger->LoggerConOut) {
    gST->ConOut = Logger->OldConOut;
    gST->ConsoleOutHandle = Logger->OldConsoleHandle;
    ShellUpdateTableCrc(gST->Hdr);
  }
  if (gShellConsoleLogger == Logger) gShellConsoleLogger = nullptr;
}

EFI_STATUS ConsoleLogScroll(CONSOLE_HISTORY_RECORD& Logger, bool Forward) {
  if (!HasHistory(Logger)) return EFI_SUCCESS;
  const UINTN Half = Logger.RowsPerScreen / 2;
  const UINTN Step = std::min(
      Half, Forward ? Logger.OriginalStartRow - Logger.CurrentStartRow : Logger.CurrentStartRow);
  if (Step == 0) return EFI_SUCCESS;
  RETURN_IF_ERROR(Real(Logger).ClearScreen(&Real(Logger)));
  Logger.CurrentStartRow = Forward ? Logger.CurrentStartRow + Step : Logger.CurrentStartRow - Step;
  return Redraw(Logger);
}

EFI_STATUS ConsoleLogStopScroll(CONSOLE_HISTORY_RECORD& Logger) {
  if (Logger.CurrentStartRow == Logger.OriginalStartRow) return EFI_SUCCESS;
  RETURN_IF_ERROR(Real(Logger).ClearScreen(&Real(Logger)));
  Logger.CurrentStartRow = Logger.OriginalStartRow;
  return Redraw(Logger);
}

void ConsoleLogNewPrompt(CONSOLE_HISTORY_RECORD& Logger) {
  Logger.OutputEnabled = true;
  Logger.PageRowCounter = 0;
  Logger.PageColumn = 0;
}
