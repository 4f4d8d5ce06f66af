// The console pages: device selection for each console, the terminal list and each terminal's COM
// page, the set-up text mode, and applying what the user submitted on them.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextOutput.h>

#include "Consoles.h"

namespace BootMaintenance {
namespace {

// Builds the console forms from the console and terminal menus, and applies the choices made on
// them. BuildConsolePageOf maps a question to its page, and tables of member pointers let one
// builder serve several forms. Boxes and one-ofs are bound by offset to arrays in the working
// image, where an index is a row's position on its page or in the terminal menu. The functions
// that apply selections and terminal settings write from the menus, not from the image, so the
// menus must have taken over the submitted image beforehand.
struct SelectPage {
  EFI_FORM_ID Form;
  EFI_QUESTION_ID FirstQuestion;
  UINT8 (BMM_FORM_DATA::*Selected)[kMaxEntries];
  bool TerminalMenuEntry::* Flag;
  const PoolVector<ConsoleMenuEntry> ConsoleState::* Menu;
};
// A row ties together one form, its questions, its selection bytes, the matching terminal flag and
// its device menu; mixing members of two consoles in a row would show one console's state and
// store it as another's.
constexpr SelectPage kSelectPages[] = {
    {kConsoleInputForm, kFirstConsoleInput, &BMM_FORM_DATA::ConInSelected,
     &TerminalMenuEntry::IsConIn, &ConsoleState::ConsoleInpMenu},
    {kConsoleOutputForm, kFirstConsoleOutput, &BMM_FORM_DATA::ConOutSelected,
     &TerminalMenuEntry::IsConOut, &ConsoleState::ConsoleOutMenu},
    {kConsoleErrorForm, kFirstConsoleError, &BMM_FORM_DATA::ErrOutSelected,
     &TerminalMenuEntry::IsStdErr, &ConsoleState::ConsoleErrMenu},
};

// One one-of of the COM page: its first question, its array, its prompt and its option texts.
struct ComQuestion {
  EFI_QUESTION_ID FirstQuestion;
  UINT8 (BMM_FORM_DATA::*Array)[kMaxEntries];
  EFI_STRING_ID Prompt;
  // 0 marks the question whose texts are not consecutive and ascending, which is flow control.
  EFI_STRING_ID FirstText;
  UINT8 Count;
  // A position in the settings table, not the setting: 3 for data bits means 8, and 0 for the baud
  // rate means 115200.
  UINT8 Default;
};
// In the page's order.
constexpr ComQuestion kComQuestions[] = {
    {kFirstBaudRate, &BMM_FORM_DATA::COMBaudRate, Str::SetBaudRate, Str::FirstBaudRate,
     std::size(kBaudRates), 0},
    {kFirstDataBits, &BMM_FORM_DATA::COMDataRate, Str::SetDataBits, Str::FirstDataBits,
     std::size(kDataBits), 3},
    {kFirstParity, &BMM_FORM_DATA::COMParity, Str::SetParity, Str::FirstParity,
     std::size(kParities), 0},
    {kFirstStopBits, &BMM_FORM_DATA::COMStopBits, Str::SetStopBits, Str::FirstStopBits,
     std::size(kStopBits), 0},
    {kFirstTerminalType, &BMM_FORM_DATA::COMTermType, Str::SetTerminalType, Str::FirstTerminalType,
     std::size(kTerminalTypes), 0},
    {kFirstFlowControl, &BMM_FORM_DATA::COMFlowCtrl, Str::SetFlowControl, 0, 2, 0},
};
// The COM arrays in the varstore's order, which is the order a failure reports them in.
constexpr UINT8 (BMM_FORM_DATA::* kComArrays[])[kMaxEntries] = {
    &BMM_FORM_DATA::COMBaudRate, &BMM_FORM_DATA::COMDataRate, &BMM_FORM_DATA::COMStopBits,
    &BMM_FORM_DATA::COMParity,   &BMM_FORM_DATA::COMTermType, &BMM_FORM_DATA::COMFlowCtrl,
};

// The arrays hold bytes, so element 5 lies 5 past the array's start. The result is the varstore
// offset that a question is bound to and that a failed submit reports.
UINT16 OffsetOf(const UINT8 (BMM_FORM_DATA::*Array)[kMaxEntries], UINTN Index) {
  const BMM_FORM_DATA& Data = gBmm.FakeNvData;
  return static_cast<UINT16>(reinterpret_cast<const UINT8*>(&(Data.*Array)[Index]) -
                             reinterpret_cast<const UINT8*>(&Data));
}

// The position of the selection box: the devices, then the terminals, at most kMaxEntries.
void BuildConsoleSelectPage(const SelectPage& Select) {
  DynamicPage Page{Select.Form};
  UINT8(&Selected)[kMaxEntries] = gBmm.FakeNvData.*Select.Selected;
  UINTN Position = 0;
  const auto AddBox = [&](EFI_STRING_ID Token, bool IsSelected) {
    // Writes the menu's state into the working image at the same position the question is bound
    // to, so box and stored byte agree when the page opens.
    Selected[Position] = IsSelected;
    HiiAppendCheckBoxOpCode(*Page.Update,
                            {static_cast<EFI_QUESTION_ID>(Select.FirstQuestion + Position),
                             Token,
                             Token,
                             Ifr::kCallback,
                             {kVarStoreId, OffsetOf(Select.Selected, Position)}},
                            IsSelected ? EFI_IFR_CHECKBOX_DEFAULT : 0);
    ++Position;
  };
  for (const ConsoleMenuEntry& Entry : gConsoles.*Select.Menu) {
    // Checked before AddBox, which would otherwise write past the end of Selected.
    if (Position == kMaxEntries) return;
    AddBox(Entry.DisplayToken, Entry.IsActive);
  }
  // Terminals continue the numbering of the devices: with two devices, the first terminal gets
  // position 2, and on the input page question 0x140E + 2 = 0x1410.
  for (const TerminalMenuEntry& Terminal : gConsoles.SerialTerminalMenu) {
    if (Position == kMaxEntries) return;
    AddBox(Terminal.DisplayToken, Terminal.*Select.Flag);
  }
}

void BuildTerminalListPage() {
  DynamicPage Page{kTerminalListForm};
  const UINTN Count = std::min(gConsoles.SerialTerminalMenu.size(), kMaxEntries);
  for (UINTN Index = 0; Index < Count; ++Index) {
    // The links share one target form, so the question id alone tells which terminal was chosen;
    // BuildConsolePageOf subtracts kFirstTerminalLink to get the index back.
    HiiAppendGotoOpCode(
        *Page.Update, kTerminalForm,
        {static_cast<EFI_QUESTION_ID>(kFirstTerminalLink + Index),
         gConsoles.SerialTerminalMenu[Index].DisplayToken, Str::Blank, Ifr::kCallback});
  }
}

void BuildTerminalPage(UINTN Index) {
  gConsoles.CurrentTerminal = Index;
  DynamicPage Page{kTerminalForm};
  // An index without a terminal, or past the arrays' end, gets no questions. The check comes
  // before OffsetOf could be asked for an element outside its array.
  if (Index >= std::min(gConsoles.SerialTerminalMenu.size(), kMaxEntries)) return;
  for (const ComQuestion& Com : kComQuestions) {
    PoolPtr<OPCODE_HANDLE> Options = HiiNewOpCodeHandle();
    ASSERT_TEXT(static_cast<bool>(Options), "OptionsOpCodeHandle != ((void *) 0)");
    // Value is both the position in the settings table and the byte stored in the image. For the
    // baud rate, value 4 shows text 53 + 4 = 57 and stands for 9600. For flow control, values 0
    // and 1 show texts 99 and 98.
    for (UINT8 Value = 0; Value < Com.Count; ++Value) {
      // Flow control's texts run backwards: "None", then "Hardware".
      const EFI_STRING_ID Text = Com.FirstText != 0
                                     ? static_cast<EFI_STRING_ID>(Com.FirstText + Value)
                                     : static_cast<EFI_STRING_ID>(Str::FlowControlNone - Value);
      HiiAppendOneOfOptionOpCode(*Options, Text, Value == Com.Default ? EFI_IFR_OPTION_DEFAULT : 0,
                                 EFI_IFR_TYPE_NUM_SIZE_8, Value);
    }
    // The terminal's index is added to the question id and to the array offset alike, so terminals
    // sharing this form keep separate answers.
    HiiAppendOneOfOpCode(*Page.Update,
                         {static_cast<EFI_QUESTION_ID>(Com.FirstQuestion + Index),
                          Com.Prompt,
                          Com.Prompt,
                          Ifr::kCallback,
                          {kVarStoreId, OffsetOf(Com.Array, Index)}},
                         EFI_IFR_NUMERIC_SIZE_1, *Options);
  }
}

// Columns and Rows are meaningful only when this returns true.
bool TextModeIsValid(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out, UINTN Mode, UINTN& Columns,
                     UINTN& Rows) {
  return !EFI_ERROR(Out.QueryMode(&Out, Mode, &Columns, &Rows));
}

void BuildConsoleModePage() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
  UINTN Valid = 0;
  // The null test sits in the loop condition, so a missing console ends with Valid at 0 and takes
  // the empty-form path. Past that path Out is known to be non-null.
  for (INT32 Mode = 0; Out != nullptr && Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    if (TextModeIsValid(*Out, static_cast<UINTN>(Mode), Columns, Rows)) ++Valid;
  }
  // Counting first avoids a one-of question without options; the form is emptied instead.
  if (Valid == 0) {
    const HiiFormUpdate Empty{kConsoleModeForm};
    ASSERT(static_cast<bool>(Empty));
    ASSERT_SUCCEEDS(Empty.Apply(gBmm.Page.HiiHandle, kFormSetGuid, kConsoleModeForm));
    return;
  }
  PoolPtr<OPCODE_HANDLE> Options = HiiNewOpCodeHandle();
  ASSERT_TEXT(static_cast<bool>(Options), "OptionsOpCodeHandle != ((void *) 0)");
  // Has to run before the options are added, because ConOutModeIndex decides which of them is
  // flagged as the default. If no mode matches the set-up size, the index keeps its value.
  FindSetupTextMode(gBmm.FakeNvData);
  for (INT32 Mode = 0; Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // Skipped modes leave gaps: if mode 1 can't be queried, the options carry the values 0 and 2.
    // The stored answer is therefore the console's own mode number, not the option's place in the
    // list.
    if (!TextModeIsValid(*Out, static_cast<UINTN>(Mode), Columns, Rows)) continue;
    const PoolString Text = Formatted(u"%d x %d", Columns, Rows);
    ASSERT_NOT_NULL(Text);
    const EFI_STRING_ID Token = HiiStoreString(gBmm.Page.HiiHandle, 0, Text.CStr());
    ASSERT(Token != 0);
    const bool IsCurrent = static_cast<INT32>(gBmm.FakeNvData.ConOutModeIndex) == Mode;
    HiiAppendOneOfOptionOpCode(*Options, Token, IsCurrent ? EFI_IFR_OPTION_DEFAULT : 0,
                               EFI_IFR_TYPE_NUM_SIZE_16, static_cast<UINT64>(Mode));
  }
  DynamicPage Page{kConsoleModeForm};
  HiiAppendOneOfOpCode(*Page.Update,
                       {kConsoleModeQuestion,
                        Str::SetConsoleMode,
                        Str::SetConsoleMode,
                        EFI_IFR_FLAG_RESET_REQUIRED,
                        {kVarStoreId, offsetof(BMM_FORM_DATA, ConOutModeIndex)}},
                       EFI_IFR_NUMERIC_SIZE_2, *Options);
}

}  // namespace

// Translates the set-up size in columns and rows into a mode number of the current console. The
// first match wins; without a console or a match, Data is left unchanged.
void FindSetupTextMode(BMM_FORM_DATA& Data) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
  for (INT32 Mode = 0; Out != nullptr && Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // The query has to stand first in the condition, since it fills in the two values compared
    // after it.
    if (TextModeIsValid(*Out, static_cast<UINTN>(Mode), Columns, Rows) &&
        Columns == gSetupTextColumns && Rows == gSetupTextRows) {
      Data.ConOutModeIndex = static_cast<UINT16>(Mode);
      return;
    }
  }
}

bool BuildConsolePageOf(EFI_QUESTION_ID Id) {
  for (const SelectPage& Select : kSelectPages) {
    // A link's question id equals the id of the form it opens, 0x1009 for console input for
    // example, so the form id serves for both.
    if (Id != Select.Form) continue;
    BuildConsoleSelectPage(Select);
    return true;
  }
  if (Id == kTerminalListLink) {
    BuildTerminalListPage();
  } else if (Id >= kFirstTerminalLink && Id <= kLastTerminalLink) {
    BuildTerminalPage(Id - kFirstTerminalLink);
  } else if (Id == kConsoleModeLink) {
    BuildConsoleModePage();
  } else {
    // Tells the caller that the question belongs to no console page and that nothing was built.
    return false;
  }
  return true;
}

EFI_STATUS ApplyConsoleMode() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = gST->ConOut;
  if (Out == nullptr) return EFI_UNSUPPORTED;
  UINTN Columns = 0;
  UINTN Rows = 0;
  // The query also checks the submitted mode: if the console rejects it, the function returns
  // before the set-up size or the saved index changes.
  RETURN_IF_ERROR(Out->QueryMode(Out, gBmm.FakeNvData.ConOutModeIndex, &Columns, &Rows));
  // The size is recorded instead of the mode number; FindSetupTextMode looks the number up again
  // from it.
  gSetupTextColumns = static_cast<UINT32>(Columns);
  gSetupTextRows = static_cast<UINT32>(Rows);
  Keep(&BMM_FORM_DATA::ConOutModeIndex);
  return EFI_SUCCESS;
}

// Goes terminal by terminal, then through the arrays in varstore order: a changed flow control on
// terminal 0 is reported ahead of a changed baud rate on terminal 1. An empty result means no COM
// field changed.
std::optional<UINT16> ChangedTerminalField() {
  const UINTN Count = std::min(gConsoles.SerialTerminalMenu.size(), kMaxEntries);
  for (UINTN Index = 0; Index < Count; ++Index) {
    for (const auto Array : kComArrays) {
      if ((gBmm.FakeNvData.*Array)[Index] != (gBmm.SavedNvData.*Array)[Index]) {
        return OffsetOf(Array, Index);
      }
    }
  }
  return std::nullopt;
}

EFI_STATUS ApplyTerminalChanges() {
  // A terminal can belong to any of the three consoles, and their paths carry its line settings,
  // so a changed setting means writing all three variables.
  for (const ConsoleKind Kind : {ConsoleKind::Input, ConsoleKind::Output, ConsoleKind::Error}) {
    RETURN_IF_ERROR(WriteConsoleVariable(Kind));
  }
  // Reached only after the three writes succeed. A failure in between leaves the COM arrays
  // unsaved, so they still count as changed although an earlier variable may already be written.
  for (const auto Array : kComArrays) Keep(Array);
  return EFI_SUCCESS;
}

EFI_STATUS ApplyConInSelection() {
  // Takes no selection bytes itself: the variable is written from the menus, and the bytes are
  // saved once that has worked.
  RETURN_IF_ERROR(WriteConsoleVariable(ConsoleKind::Input));
  Keep(&BMM_FORM_DATA::ConInSelected);
  return EFI_SUCCESS;
}

EFI_STATUS ApplyConOutSelection() {
  RETURN_IF_ERROR(WriteConsoleVariable(ConsoleKind::Output));
  Keep(&BMM_FORM_DATA::ConOutSelected);
  return EFI_SUCCESS;
}

EFI_STATUS ApplyErrOutSelection() {
  // An error returns before Keep, so the saved selection stays at its earlier value.
  RETURN_IF_ERROR(WriteConsoleVariable(ConsoleKind::Error));
  Keep(&BMM_FORM_DATA::ErrOutSelected);
  return EFI_SUCCESS;
}

EFI_STATUS BmmSwitchConsoleMode(bool SetupMode) {
  return SetConsoleMode(gConsoles.Modes, SetupMode);
}

}  // namespace BootMaintenance
