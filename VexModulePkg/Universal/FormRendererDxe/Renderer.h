// The display engine's own state and routines, shared by its files.
#pragma once

#include <span>

#include <Library/DisplayFrameLib.h>
#include <Protocol/FormRenderer.h>
#include <Protocol/HiiPopup.h>
#include <Support/ByteReader.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>
#include <Uefi/SystemTable.h>

namespace EngineText {
enum : EFI_STRING_ID {
  Missing = 2,
  BrowserError,
  FormNotFound,
  NoSubmit,
  ResetToDefaults,
  Save,
  SaveFailed,
  NoSubmitIfFailed,
  MoreDown,
  MoreUp,
  TypePassword,
  TypeNewPassword,
  ConfirmNewPassword,
  PasswordsDiffer,
  IncorrectPassword,
  PressEnter,
  TypeData,
  Empty,
  NotEnoughCharacters,
  ValueMismatch,
  FormSuppressed,
  BadDevicePath,
  DiscardOrGo,
  DiscardKey,
  GoKey,
  DiscardOrCheck,
  CheckKey,
  DiscardChanges,
  LoadDefaults,
  AndLoadDefaults,
  SaveChanges,
  AndSaveChanges,
  ResetMachine,
  AndResetMachine,
  ExitFormSet,
  AndExitFormSet,
  ConfirmHotKey,
  YesKey,
  NoKey,
  OkKey,
  CancelKey,
  And,
  QuestionMark,
  ReconnectFailed,
  ReconnectConfirm,
  SaveOrDiscard,
  ReconnectRequired,
  DateTimeFailed,
  NoInteraction,
  OkButton,
  CancelButton,
  YesButton,
  NoButton,
  ErrorTitle,
  WarningTitle,
  InfoTitle,
  Last = InfoTitle
};
}  // namespace EngineText

extern EFI_HII_HANDLE gHiiHandle;

void PublishEngineStrings();
void FetchEngineStrings();
void ReleaseEngineStrings();
// A text fetched at start-up; "!" for one that is not.
const CHAR16* EngineString(EFI_STRING_ID Id);
// Fetched now, for the texts that are not kept.
PoolString GetEngineString(EFI_STRING_ID Id);

// Whether a typed character picks a choice: its first letter, in either case.
bool IsChoiceKey(const EFI_INPUT_KEY& Key, const CHAR16* Choice);

// One row of the menu; a date or a time has three, one for each part.
struct MenuEntry {
  const EFI_IFR_OP_HEADER& OpCode() const { return *Statement->OpCode; }
  UINT8 Code() const { return Statement->OpCode->OpCode; }
  bool IsDateOrTime() const { return Code() == EFI_IFR_DATE_OP || Code() == EFI_IFR_TIME_OP; }

  DISPLAY_STATEMENT* Statement = nullptr;
  UINT16 EntryNumber = 0;
  UINTN Row = 0;  // 0 until the entry has been placed.
  UINTN Col = 0;
  UINTN OptCol = 0;
  PoolString Description;
  UINTN Skip = 0;  // The rows it takes.
  UINTN Sequence = 0;
  bool GrayOut = false;
  bool ReadOnly = false;
  bool IsQuestion = false;
  bool Nested = false;
};

inline constexpr UINTN kNoEntry = SIZE_MAX;

struct ColumnWidths {
  UINTN Option;
  UINTN Help;
  UINTN Prompt;
  UINTN ModalSkip;
};

// The form and the input of the FormDisplay call in progress.
extern DISPLAY_FORM* gFormData;
extern DISPLAY_USER_INPUT* gUserInput;
extern PoolVector<MenuEntry> gMenu;
extern ColumnWidths gColumns;
// Set when a value was corrected, so that the form comes back with the same highlight.
extern bool gValueMismatch;
// A step that '+' or '-' asked for (SCAN_RIGHT, SCAN_LEFT), or a move in a pop-up; 0 for none.
extern UINT16 gEditDirection;

bool IsModalForm();
// The menu rows between the arrows.
UINTN MenuTopRow();
UINTN MenuBottomRow();
inline UINTN MenuRows() { return MenuBottomRow() - MenuTopRow() + 1; }

// The value of a field of an opcode; 0 when the opcode is too short for it.
template <typename T>
T OpCodeField(const EFI_IFR_OP_HEADER& OpCode, UINTN Offset) {
  T Value{};
  if (Offset + sizeof(T) <= OpCode.Length()) {
    __builtin_memcpy(&Value, reinterpret_cast<const UINT8*>(&OpCode) + Offset, sizeof(T));
  }
  return Value;
}
// A question's id, 0 for a statement that has none.
EFI_QUESTION_ID QuestionIdOf(const EFI_IFR_OP_HEADER& OpCode);
bool SameOpCode(const EFI_IFR_OP_HEADER& First, const EFI_IFR_OP_HEADER& Second);

// Statements and their rows
void ComputeColumnWidths();
EFI_STATUS BuildMenuEntries();
void FreeMenuEntries();
UINTN PromptWidth(const MenuEntry& Entry, UINTN& Adjust);
// One line of at most Width columns from Index on, behind the glyph marker in force; 0 when no
// line is left. Index always moves on when a line is returned.
UINTN SplitLineByWidth(std::u16string_view String, UINTN Width, UINTN& GlyphWidth, UINTN& Index,
                       PoolString& Line);
UINTN CountLines(std::u16string_view Text, UINTN Width);
void UpdateEntryRows(MenuEntry& Entry);
// The value column's text. EFI_NOT_FOUND after a value that no option has was corrected.
EFI_STATUS BuildValueText(MenuEntry& Entry, bool SkipErrorValue, PoolString& Text);
// Runs the question's editor; the user-input record has the new value on success.
EFI_STATUS EditEntry(MenuEntry& Entry);
EFI_STATUS DrawMenuEntry(MenuEntry& Entry, UINTN SkipWidth, UINTN BeginCol, UINTN SkipLine,
                         UINTN BottomRow, bool Highlight, bool UpdateCol);
bool IsEntrySelectable(MenuEntry& Entry);
PoolString HelpTextOf(MenuEntry* Entry);
PoolVector<PoolString> FormatHelpText(std::u16string_view Help);
void FormatNumericValue(const DISPLAY_STATEMENT& Question, PoolString& Text);
void SetEntryColour(const MenuEntry& Entry, bool Highlight);
// The message in a dialog until the user presses Enter.
void ShowMessageUntilEnter(std::u16string_view Message);

// Editors
EFI_STATUS ReadNumericInput(MenuEntry& Entry);
EFI_STATUS ReadStringInput(MenuEntry& Entry, std::u16string_view Prompt, PoolString& Text);
EFI_STATUS EditString(MenuEntry& Entry);
EFI_STATUS EditPassword(MenuEntry& Entry);
EFI_STATUS RunSelectionPopup(MenuEntry& Entry);

// Values
QUESTION_VALUE OptionValue(const DISPLAY_OPTION& Option);
EFI_STATUS CompareQuestionValues(const QUESTION_VALUE& First, const QUESTION_VALUE& Second,
                                 INTN& Result, EFI_HII_HANDLE Handle);
DISPLAY_OPTION* FindOptionByValue(const QUESTION_VALUE& Value, const DISPLAY_STATEMENT& Statement);
UINT64 GetArrayValue(const void* Array, UINT8 Type, UINTN Index);
void SetArrayValue(void* Array, UINT8 Type, UINTN Index, UINT64 Value);
void CopyValueByType(UINT8 Type, const void* Source, void* Destination);
UINT64 GetValueByType(const QUESTION_VALUE& Value);
UINT8 OrderedListElementType(const DISPLAY_STATEMENT& Statement);
// Elements of an ordered list's value up to MaxContainers or the first 0.
UINTN OrderedListCount(const DISPLAY_STATEMENT& Statement);

// Highlight and window
struct MenuWindow {
  UINTN NewPos = kNoEntry;
  UINTN TopOfScreen = kNoEntry;
  UINTN SkipValue = 0;
};
void ChooseHighlight(MenuWindow& Window);
void MoveHighlightUp(MenuWindow& Window);
// Returns whether it must run again, to pass an entry that cannot take the highlight.
bool MoveHighlightDown(MenuWindow& Window);
void PageUp(MenuWindow& Window);
void PageDown(MenuWindow& Window);
void MoveWithinDateTime(MenuWindow& Window, bool Right);
void RememberHighlight(const MenuWindow& Window);
void ForgetHighlight();

// Dialogs
void ReportBrowserStatus();
EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL* This, EFI_HII_POPUP_STYLE PopupStyle,
                              EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                              EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION* UserSelection);

// The protocol members
EFI_STATUS EFIAPI FormDisplay(DISPLAY_FORM* Form, DISPLAY_USER_INPUT* UserInput);
void EFIAPI ExitDisplay();
void ForgetPreviousForm();

EFI_STATUS FormRendererImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI FormRendererUnload(EFI_HANDLE ImageHandle);
