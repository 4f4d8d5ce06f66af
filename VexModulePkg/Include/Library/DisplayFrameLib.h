// The look of a form around its menu: the frame with the title (or the front page's banner), the
// footer with the key help and the hot keys, the two status marks, the dialogs, and the text output
// that every drawing of the display engine goes through. Its texts are a package of its own.
#pragma once

#include <initializer_list>
#include <string_view>

#include <Protocol/FormRenderer.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/PoolString.h>

// Console attributes of the pages.
namespace Colour {
inline constexpr UINTN KeyHelp = EFI_LIGHTGRAY;  // Also the highlight and the edit fields.
inline constexpr UINTN InputError = EFI_LIGHTRED;
inline constexpr UINTN Changed = EFI_YELLOW;
inline constexpr UINTN Blank = EFI_BLACK;
inline constexpr UINTN PopUp = EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE;
inline constexpr UINTN Title = EFI_WHITE | EFI_BACKGROUND_BLUE;
inline constexpr UINTN PopUpHighlight = EFI_WHITE | EFI_BACKGROUND_CYAN;
inline constexpr UINTN Field = EFI_BLACK | EFI_BACKGROUND_LIGHTGRAY;
inline constexpr UINTN Subtitle = EFI_BLUE | EFI_BACKGROUND_LIGHTGRAY;  // Also help and banner.
inline constexpr UINTN GrayedOut = EFI_DARKGRAY | EFI_BACKGROUND_LIGHTGRAY;
inline constexpr UINTN Arrow = EFI_LIGHTRED | EFI_BACKGROUND_LIGHTGRAY;
inline constexpr UINTN MoreHelp = EFI_YELLOW | EFI_BACKGROUND_LIGHTGRAY;
}  // namespace Colour

// Switch a text between one and two columns a character; they take no column themselves.
inline constexpr CHAR16 kNarrowMarker = 0xFFF0;
inline constexpr CHAR16 kWideMarker = 0xFFF1;

// A column of all ones writes where the cursor is.
inline constexpr UINTN kAtCursor = ~UINTN{0};

// Whether a numeric opcode has a step, by which '+' and '-' change its value.
bool NumericHasStep(const EFI_IFR_OP_HEADER& OpCode);

enum class FormClass { PlatformSetup = 1, FrontPage = 2 };

// The texts of the library's package.
namespace DisplayText {
enum : EFI_STRING_ID {
  SelectEntry = 2,
  CompleteEntry,
  ExitEntry,
  Exit,
  AdjustValue,
  MoveSelectionUp,
  MoveSelectionDown,
  MoveHighlight,
  DecimalInput,
  HexInput,
  ToggleCheckBox,
  ConfigurationChanged,
  InputError,
  Empty,
  Yes,
  No,
  SaveChangesQuestion,
  SaveChangesPrompt,
  Last = SaveChangesPrompt
};
}  // namespace DisplayText

// What DrawPageFrame found; right columns are exclusive, bottom rows inclusive.
extern EFI_SCREEN_DESCRIPTOR gScreenArea;
extern EFI_SCREEN_DESCRIPTOR gStatementArea;
extern UINTN gFooterRows;
extern FormClass gFormClass;
// Makes the next frame clear the whole screen first.
extern bool gClearScreenPending;

// Publishes the package and fetches its texts; a failure is an assertion.
void DisplayLibInit();
void DisplayLibRelease();

// One of the library's texts, fetched at start-up; "!" when the package lacks it.
const CHAR16* DisplayString(EFI_STRING_ID Id);
// A fresh copy of a string of Handle, or of "!" when it cannot be fetched. Never null.
PoolString GetLibraryString(EFI_STRING_ID Id, EFI_HII_HANDLE Handle);

// Writes Text at (Column, Row) in the current attribute (markers switch the wide bit), then
// spaces up to Width columns. Returns the characters written, without markers and spaces. A text
// wider than Width is written whole. Nothing is written into the screen's last cell, which would
// scroll it.
UINTN DrawTextInWidth(UINTN Column, UINTN Row, std::u16string_view Text, UINTN Width);
inline UINTN DrawTextAt(UINTN Column, UINTN Row, std::u16string_view Text) {
  return DrawTextInWidth(Column, Row, Text, 0);
}
void DrawCharAt(UINTN Column, UINTN Row, CHAR16 Character);
// Count spaces at the cursor.
void DrawSpaces(UINTN Count);
void SetAttribute(UINTN Attribute);
UINTN CurrentAttribute();
void ShowCursor(bool Visible);
void SetCursor(UINTN Column, UINTN Row);

// Columns Left to Right - 1 of rows Top to Bottom, then the cursor to (Left, Top). Cut to the
// screen.
void FillArea(UINTN Left, UINTN Right, UINTN Top, UINTN Bottom, UINTN Attribute);

// The bytes of a narrow text as wide as String: 2 x columns + 2.
UINTN GetStringWidth(std::u16string_view String);
inline UINTN DisplayColumns(std::u16string_view String) { return GetStringWidth(String) / 2 - 1; }

// The columns and rows of the console's current mode.
void QueryScreenSize(UINTN& Columns, UINTN& Rows);

// Sets the geometry from the form and the console, and draws the frame and the changed mark.
// EFI_INVALID_PARAMETER  The form's screen area does not fit or is too small; nothing is drawn.
EFI_STATUS DrawPageFrame(const DISPLAY_FORM& Form);

// The footer's key help for Statement (null on an empty form), which the user may be editing.
void DrawKeyHelp(const DISPLAY_FORM& Form, const DISPLAY_STATEMENT* Statement, bool Selected);
void DrawHotKeyHelp(const DISPLAY_FORM& Form, bool Show);

enum class StatusMark { InputError, Changed };
void SetStatusFlag(StatusMark Mark, bool Set);

// Waits for a keystroke from the console, however long it takes.
EFI_INPUT_KEY ReadKeyBlocking();

// A centred box of Lines over the menu; a line that begins with a space is an input field. With
// Key, waits for one keystroke and returns it there.
void ShowDialog(EFI_INPUT_KEY* Key, std::initializer_list<std::u16string_view> Lines);

// Asks about unsaved changes: BROWSER_ACTION_SUBMIT, _DISCARD, or _NONE for Esc.
UINTN EFIAPI ConfirmDataChange();
