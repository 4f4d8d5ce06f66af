// The frame that edit and hexedit share: a title bar on the top row, a status bar on the bottom
// row, an input bar that asks questions there, the function-key menu and the control-key table,
// the help screen and the file-name rules. Rows and columns count from 1; only one editor runs at
// a time, so each bar is a single instance that the running editor sets up and frees.
#pragma once

#include <span>
#include <string_view>

#include <Library/ShellFileLib.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextInputEx.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/PoolString.h>
#include <Uefi/Hii.h>

using EditorCommand = EFI_STATUS (*)();

struct EditorMenuItem {
  EFI_STRING_ID Label;
  EFI_STRING_ID KeyLabel;
  EditorCommand Handler;
};

// Control codes 0 to 27; null is unbound.
using EditorControlKeys = EditorCommand[28];

// The running editor's screen, keyboard and mouse, which every bar uses.
struct EditorScreen {
  UINTN Rows = 25;
  UINTN Columns = 80;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Input = nullptr;
  EFI_SIMPLE_POINTER_PROTOCOL* Pointer = nullptr;  // Null without a mouse.
  // The parts of a cell that the pointer's movements have not yet made up.
  INT32 MouseRestX = 0;
  INT32 MouseRestY = 0;
};
extern EditorScreen gEditorScreen;

// The console output and a few plain writes to it, never through the print engine, so that a "%"
// of the text is shown as it is.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* EditorOut();
void EditorSetAttribute(UINTN Attribute);
UINTN EditorAttribute();
// The foreground becomes the background and the other way round.
constexpr UINTN EditorInverse(UINTN Attribute) {
  return ((Attribute & 7) << 4) | ((Attribute >> 4) & 7);
}
void EditorWriteAt(UINTN Column, UINTN Row, std::u16string_view Text);  // console position
void EditorWrite(std::u16string_view Text);
void EditorBlankRow(UINTN Row, UINTN LastColumn, UINTN LastRow);

// Waits for a key (again and again while reading fails) and lets the shell forget a Ctrl-S pause
// that the key set.
EFI_KEY_DATA EditorWaitKey();
// Reads a waiting key without waiting; false when none is there.
bool EditorPollKey(EFI_KEY_DATA& Key);
// Takes the pointer of the console's input handle, else of the first handle that has one; no
// pointer is no fault.
void EditorOpenMouse();
// Waits until a key or, with a mouse, a pointer change is there.
void EditorWaitInput();

// One change of the pointer: the cells it moved (the rest stays for later changes) and its left
// button.
struct EditorMouseStep {
  bool Moved;  // The device reported any movement, even less than a cell.
  INT32 Columns;
  INT32 Rows;
  bool LeftButton;
};
// False without a mouse or when nothing changed.
bool EditorReadMouse(EditorMouseStep& Step);
// Position moved by Cells, kept within Low to High.
UINTN EditorMouseMove(UINTN Position, INT32 Cells, UINTN Low, UINTN High);

// A valid shift state with any modifier held.
constexpr bool EditorHasModifier(UINT32 Shift) { return Shift > EFI_SHIFT_STATE_VALID; }

EFI_STATUS TitleBarSetTitle(const CHAR16* Title);
void TitleBarFree();
// Type: 1 ASCII, 2 UCS-2 (name, type and flags), 3 disk, 4 memory (offset and size), 5 file.
void TitleBarDraw(const CHAR16* Name, UINT32 Type, bool ReadOnly, bool Modified, UINTN LastColumn,
                  UINTN LastRow, UINTN Offset, UINTN Size);

EFI_STATUS StatusBarPost(const CHAR16* Text);
// Posts Format with Values.
EFI_STATUS StatusBarPostFormat(const CHAR16* Format, const auto&... Values) {
  PoolString Text = Formatted(Format, Values...);
  if (!Text) return EFI_OUT_OF_RESOURCES;
  return StatusBarPost(Text.CStr());
}
void StatusBarFree();
const CHAR16* StatusBarMessage();  // Never null.
void StatusBarSetRefresh();
bool StatusBarNeedsRefresh();
// The message has been set afresh since the last drawing.
bool StatusBarChanged();
// Row or Column all ones leaves the position out.
void StatusBarDraw(UINTN LastRow, UINTN LastColumn, UINTN Row, UINTN Column, bool Insert);
// The state that every editor run starts with: refresh pending and an empty message.
EFI_STATUS StatusBarStart();

EFI_STATUS InputBarSetQuestion(const CHAR16* Question);
EFI_STATUS InputBarSetCapacity(UINTN Capacity);
//   EFI_SUCCESS    Enter (or the one key of a Yes/No question).
//   EFI_NOT_READY  ESC; the answer is empty.
EFI_STATUS InputBarAsk(UINTN LastRow, UINTN LastColumn);
const CHAR16* InputBarAnswer();  // Never null.
void InputBarFree();
// Asks Question with room for Capacity characters and marks the status bar for a refresh.
EFI_STATUS EditorAsk(const CHAR16* Question, UINTN Capacity);
// Asks Question until the first character of the answer is one of Choices (lower case);
// EFI_NOT_READY for ESC.
EFI_STATUS EditorAskChoice(const CHAR16* Question, std::u16string_view Choices, CHAR16& Choice);

EFI_STATUS MainMenuLoad(std::span<const EditorMenuItem> Menu, const EditorControlKeys& Keys);
void MainMenuFree();
EFI_STATUS MainMenuRunFunctionKey(UINT16 ScanCode);
// EFI_NOT_FOUND when the key is no bound control key; else EFI_SUCCESS, whatever the command gave.
EFI_STATUS MainMenuRunControlKey(CHAR16 Character, UINT32 Shift);

// The console as it was before an editor took it over.
struct EditorSavedConsole {
  UINTN Attribute = 0;
  INT32 Mode = 0;
};

// What an editor prints when one of its bars cannot start.
struct EditorFrameMessages {
  EFI_STRING_ID TitleBar;
  EFI_STRING_ID Menu;
  EFI_STRING_ID StatusBar;
};

// Takes the console for an editor: holds the shell's output pause, notes the console in Saved,
// reads the screen size and the extended input, and starts the title bar with Title, the menu with
// its keys and the status bar. EFI_UNSUPPORTED without extended input; EFI_LOAD_ERROR, after that
// bar's message, when a bar cannot start.
EFI_STATUS EditorFrameStart(EditorSavedConsole& Saved, const CHAR16* Title,
                            std::span<const EditorMenuItem> Menu, const EditorControlKeys& Keys,
                            const EditorFrameMessages& Messages);
// Gives the console back its mode and attribute from Saved, cleared, and Ctrl-S to the shell.
void EditorFrameRestoreConsole(const EditorSavedConsole& Saved);

// Shows the help lines under the title bar until Ctrl-W.
void EditorShowHelp(std::span<const EFI_STRING_ID> Lines);

bool EditorNameIsValid(const CHAR16* Name);
// "NewFile<n>.<Extension>" with the first n whose file does not exist; null when all do.
PoolString EditorNewFileName(const CHAR16* Extension);
// "File to Save: [name]", cut to 50 characters for a long name.
PoolString EditorSaveQuestion(const CHAR16* Name);

// Writes Name afresh through a file beside it, which takes the old file's place only once it is
// whole, so that a failure leaves the old file as it was. Write fills the new file, which gets
// Attributes.
enum class EditorSaveFailure { None, Create, Write, Replace };
using EditorFileWriter = EFI_STATUS (*)(SHELL_FILE_HANDLE Handle, void* Context);
//   EFI_LOAD_ERROR  *Failed tells the step: the create, the writes, or the delete or rename.
EFI_STATUS EditorReplaceFile(const CHAR16* Name, UINT64 Attributes, EditorFileWriter Write,
                             void* Context, EditorSaveFailure& Failed);
