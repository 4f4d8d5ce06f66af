// The console logger: a text output that stands in for the console while the shell runs. It
// passes everything to the console and keeps what was written, with its attributes, in a history
// three screens high, which Page Up and Page Down of the line editor show again. It also stops
// after each screenful while page break is on, and waits while Ctrl-S has halted output.
#pragma once

#include <Protocol/SimpleTextOutput.h>
#include <Support/PoolVector.h>

struct CONSOLE_HISTORY_RECORD {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL LoggerConOut;  // Its Mode is the console's own.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* OldConOut;
  EFI_HANDLE OldConsoleHandle;
  UINTN ScreenCount;
  // RowsPerScreen x ScreenCount rows of ColumnsPerScreen + 2 characters, each row terminated; an
  // empty cell is 0.
  PoolVector<CHAR16> Buffer;
  PoolVector<INT32> AttributeBuffer;  // One a cell.
  UINTN OriginalStartRow;             // The history row at the top of the live screen.
  UINTN CurrentStartRow;              // The one at the top now; smaller while scrolled back.
  UINTN RowsPerScreen;
  UINTN ColumnsPerScreen;
  // The logger's own cursor; its row counts history rows.
  EFI_SIMPLE_TEXT_OUTPUT_MODE HistoryMode;
  bool OutputEnabled;    // False after a quit at a page break: output fails until the next prompt.
  UINTN PageRowCounter;  // Rows printed since the last page break.
  UINTN PageColumn;      // The column that the page break counts in.
};

// Puts a logger in place of the system table's console output, installed on Image.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS ConsoleLoggerInstall(EFI_HANDLE Image, CONSOLE_HISTORY_RECORD*& Logger);
// Puts the console back and frees the logger; a null logger is ignored.
void ConsoleLoggerUninstall(CONSOLE_HISTORY_RECORD* Logger);

// The running shell's logger; null when there is none.
extern CONSOLE_HISTORY_RECORD* gShellConsoleLogger;

// Half a screen back (Page Up) or forward (Page Down), never past the live screen.
EFI_STATUS ConsoleLogScroll(CONSOLE_HISTORY_RECORD& Logger, bool Forward);
// Back to the live screen when scrolled back.
EFI_STATUS ConsoleLogStopScroll(CONSOLE_HISTORY_RECORD& Logger);

// Before each prompt: output works again and the page's row count starts afresh. Page break itself
// is the shell protocol's switch.
void ConsoleLogNewPrompt(CONSOLE_HISTORY_RECORD& Logger);
