// The message box of the HII pop-up protocol, and the reports that the browser asks for in place
// of a form.
#include <algorithm>
#include <optional>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiLib.h>

#include "Renderer.h"

namespace {

constexpr UINTN kMessageRowsAround = 7;    // Borders, title, rule, spare row and buttons.
constexpr UINT64 kOneSecond = 10'000'000;  // In 100 ns.

struct PopUpButton {
  EFI_HII_POPUP_SELECTION Selection;
  std::u16string_view Text;
  UINTN Column;
};

// One line of Message from Index on: a line ends at CR or LF, and CR LF or LF CR is one break.
bool NextMessageLine(std::u16string_view Message, UINTN& Index, std::u16string_view& Line) {
  if (Index >= Message.size()) return false;
  const UINTN End = std::min(Message.find_first_of(u"\r\n", Index), Message.size());
  Line = Message.substr(Index, End - Index);
  Index = End;
  if (Index < Message.size()) {
    const CHAR16 Break = Message[Index++];
    const CHAR16 Pair = Break == u'\r' ? u'\n' : u'\r';
    if (Index < Message.size() && Message[Index] == Pair) ++Index;
  }
  return true;
}

const CHAR16* TitleOf(EFI_HII_POPUP_STYLE Style) {
  switch (Style) {
    case EfiHiiPopupStyleError:
      return EngineString(EngineText::ErrorTitle);
    case EfiHiiPopupStyleWarning:
      return EngineString(EngineText::WarningTitle);
    default:
      return EngineString(EngineText::InfoTitle);
  }
}

UINTN ButtonsOf(EFI_HII_POPUP_TYPE Type, PopUpButton (&Buttons)[3]) {
  const PopUpButton Ok{EfiHiiPopupSelectionOk, EngineString(EngineText::OkButton), 0};
  const PopUpButton Cancel{EfiHiiPopupSelectionCancel, EngineString(EngineText::CancelButton), 0};
  const PopUpButton Yes{EfiHiiPopupSelectionYes, EngineString(EngineText::YesButton), 0};
  const PopUpButton No{EfiHiiPopupSelectionNo, EngineString(EngineText::NoButton), 0};
  switch (Type) {
    case EfiHiiPopupTypeOk:
      Buttons[0] = Ok;
      return 1;
    case EfiHiiPopupTypeOkCancel:
      Buttons[0] = Ok;
      Buttons[1] = Cancel;
      return 2;
    case EfiHiiPopupTypeYesNo:
      Buttons[0] = Yes;
      Buttons[1] = No;
      return 2;
    default:
      Buttons[0] = Yes;
      Buttons[1] = No;
      Buttons[2] = Cancel;
      return 3;
  }
}

// The selection that a typed letter picks in a pop-up of Type, if any.
std::optional<EFI_HII_POPUP_SELECTION> SelectionOfKey(EFI_HII_POPUP_TYPE Type,
                                                      const EFI_INPUT_KEY& Key) {
  const bool HasYesNo = Type == EfiHiiPopupTypeYesNo || Type == EfiHiiPopupTypeYesNoCancel;
  const bool HasOk = Type == EfiHiiPopupTypeOk || Type == EfiHiiPopupTypeOkCancel;
  const bool HasCancel = Type == EfiHiiPopupTypeOkCancel || Type == EfiHiiPopupTypeYesNoCancel;
  if (HasYesNo && IsChoiceKey(Key, EngineString(EngineText::YesKey)))
    return EfiHiiPopupSelectionYes;
  if (HasYesNo && IsChoiceKey(Key, EngineString(EngineText::NoKey))) return EfiHiiPopupSelectionNo;
  if (HasOk && IsChoiceKey(Key, EngineString(EngineText::OkKey))) return EfiHiiPopupSelectionOk;
  if (HasCancel && IsChoiceKey(Key, EngineString(EngineText::CancelKey))) {
    return EfiHiiPopupSelectionCancel;
  }
  return std::nullopt;
}

struct SavedConsole {
  SavedConsole() {
    const EFI_SIMPLE_TEXT_OUTPUT_MODE& Mode = *gST->ConOut->Mode;
    Attribute = static_cast<UINTN>(Mode.Attribute);
    Column = static_cast<UINTN>(Mode.CursorColumn);
    Row = static_cast<UINTN>(Mode.CursorRow);
    Visible = Mode.CursorVisible;
  }
  SavedConsole(const SavedConsole&) = delete;
  ~SavedConsole() {
    ShowCursor(Visible);
    SetCursor(Column, Row);
    SetAttribute(Attribute);
  }
  UINTN Attribute;
  UINTN Column;
  UINTN Row;
  bool Visible;
};

void DrawPopUpBox(UINTN StartCol, UINTN EndCol, UINTN TopRow, UINTN BottomRow) {
  for (UINTN Row = TopRow + 1; Row < BottomRow; ++Row) {
    FillArea(StartCol, EndCol, Row, Row, Colour::PopUp);
    SetAttribute(Colour::PopUp);
    DrawCharAt(StartCol, Row, BOXDRAW_VERTICAL);
    DrawCharAt(EndCol, Row, BOXDRAW_VERTICAL);
  }
  const auto Rule = [&](UINTN Row, CHAR16 Left, CHAR16 Right, UINTN From, UINTN To) {
    if (Left != 0) DrawCharAt(StartCol, Row, Left);
    for (UINTN Column = From; Column <= To; ++Column) DrawCharAt(Column, Row, BOXDRAW_HORIZONTAL);
    if (Right != 0) DrawCharAt(EndCol, Row, Right);
  };
  SetAttribute(Colour::PopUp);
  Rule(TopRow, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT, StartCol + 1, EndCol - 1);
  Rule(TopRow + 2, 0, 0, StartCol + 1, EndCol - 1);
  Rule(BottomRow, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT, StartCol + 1, EndCol - 1);
}

EFI_STRING_ID CausingOpCodeText(UINT32 Status, const DISPLAY_STATEMENT* Highlighted,
                                UINT8& TimeOut) {
  const EFI_IFR_OP_HEADER* OpCode = Highlighted != nullptr ? Highlighted->OpCode : nullptr;
  const UINT8 Code = OpCode != nullptr ? OpCode->OpCode : 0;
  if (Status == BROWSER_WARNING_IF) {
    ASSERT_TEXT(Code == EFI_IFR_WARNING_IF_OP,
                "OpCodeBuf != ((void *) 0) && OpCodeBuf->OpCode == 0x63");
    if (Code != EFI_IFR_WARNING_IF_OP) return 0;
    TimeOut = OpCodeField<UINT8>(*OpCode, offsetof(EFI_IFR_WARNING_IF, TimeOut));
  } else if (!(Status == BROWSER_NO_SUBMIT_IF && Code == EFI_IFR_NO_SUBMIT_IF_OP) &&
             !(Status == BROWSER_INCONSISTENT_IF && Code == EFI_IFR_INCONSISTENT_IF_OP)) {
    return 0;
  }
  return OpCodeField<EFI_STRING_ID>(*OpCode, 2);
}

EFI_STRING_ID DefaultTextOf(UINT32 Status) {
  switch (Status) {
    case BROWSER_SUBMIT_FAIL:
      return EngineText::SaveFailed;
    case BROWSER_FORM_NOT_FOUND:
      return EngineText::FormNotFound;
    case BROWSER_FORM_SUPPRESSED:
      return EngineText::FormSuppressed;
    case BROWSER_BAD_DEVICE_PATH:
      return EngineText::BadDevicePath;
    case BROWSER_NO_SUBMIT_IF_FAIL:
      return EngineText::NoSubmitIfFailed;
    case BROWSER_RECONNECT_REQUIRED:
      return EngineText::ReconnectRequired;
    case BROWSER_RECONNECT_FAIL:
      return EngineText::ReconnectFailed;
    case BROWSER_RECONNECT_SAVE_CHANGES:
      return EngineText::ReconnectConfirm;
    default:
      return EngineText::BrowserError;
  }
}

struct Countdown {
  EFI_EVENT Timer = nullptr;
  EFI_EVENT Done = nullptr;
  std::u16string_view Message;
  UINTN SecondsLeft = 0;
};

void Tick(Countdown& State) {
  if (State.SecondsLeft == 0) {
    gBS->CloseEvent(std::exchange(State.Timer, nullptr));
    gBS->SignalEvent(State.Done);
    return;
  }
  const PoolString Seconds = Formatted(u"%d", State.SecondsLeft--);
  ShowDialog(nullptr, {u"", State.Message, EngineString(EngineText::PressEnter), u"", Seconds});
}

void EFIAPI WarningCountdownTick(EFI_EVENT, void* Context) {
  Tick(*static_cast<Countdown*>(Context));
}
void EFIAPI IgnoreSignal(EFI_EVENT, void*) {}

// The warning stays until Enter or the end of its time-out.
void ShowWarningWithTimeOut(std::u16string_view Message, UINTN Seconds) {
  Countdown State{.Message = Message, .SecondsLeft = Seconds};
  ASSERT_SUCCEEDS(
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, IgnoreSignal, nullptr, &State.Done));
  ASSERT_SUCCEEDS(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                   WarningCountdownTick, &State, &State.Timer));
  Tick(State);
  ASSERT_SUCCEEDS(gBS->SetTimer(State.Timer, TimerPeriodic, kOneSecond));
  while (true) {
    EFI_INPUT_KEY Key{};
    const EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    if (!EFI_ERROR(Status)) {
      if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) break;
      continue;
    }
    EFI_EVENT Events[] = {State.Done, gST->ConIn->WaitForKey};
    UINTN Index = 0;
    ASSERT_SUCCEEDS(gBS->WaitForEvent(2, Events, &Index));
    if (Index == 0) break;
  }
  gBS->CloseEvent(State.Done);
  if (State.Timer != nullptr) gBS->CloseEvent(State.Timer);
}

// Where a message pop-up lies: its box, the widest row inside it, and the message rows shown.
struct MessageFrame {
  UINTN LineCount;
  UINTN ShownLines;
  UINTN MaxRowWidth;
  UINTN StartCol;
  UINTN EndCol;
  UINTN TopRow;
  UINTN BottomRow;
  UINTN DisplayWidth;
};

// The box in the middle of the screen, as wide as the widest line or the buttons and as tall as
// the message, within the screen.
MessageFrame LayOutMessage(std::u16string_view Text, std::span<const PopUpButton> Buttons) {
  UINTN LineCount = 0;
  UINTN Widest = 0;
  std::u16string_view Line;
  for (UINTN Index = 0; NextMessageLine(Text, Index, Line);) {
    ++LineCount;
    Widest = std::max(Widest, DisplayColumns(Line));
  }
  UINTN ButtonRowWidth = 2 * (Buttons.size() + 1);
  for (const PopUpButton& Button : Buttons) ButtonRowWidth += DisplayColumns(Button.Text);
  UINTN Columns = 0;
  UINTN Rows = 0;
  QueryScreenSize(Columns, Rows);
  MessageFrame Frame{};
  Frame.LineCount = LineCount;
  Frame.MaxRowWidth = std::min(std::max(Widest, ButtonRowWidth), Columns - 2);
  Frame.ShownLines = std::min(LineCount, Rows - kMessageRowsAround);
  Frame.StartCol = (Columns - Frame.MaxRowWidth - 2) / 2;
  Frame.EndCol = Frame.StartCol + Frame.MaxRowWidth + 1;
  Frame.TopRow = (Rows - Frame.ShownLines - kMessageRowsAround) / 2;
  Frame.BottomRow = Frame.TopRow + Frame.ShownLines + 5;
  Frame.DisplayWidth = Frame.MaxRowWidth + 2;
  return Frame;
}

// The box, the title and the lines of the message, each centred; a line too wide is cut and
// marked, and "......" stands for the lines that do not fit.
EFI_STATUS DrawMessage(const MessageFrame& Frame, std::u16string_view Title,
                       std::u16string_view Text) {
  DrawPopUpBox(Frame.StartCol, Frame.EndCol, Frame.TopRow, Frame.BottomRow);
  const UINTN DisplayWidth = Frame.DisplayWidth;
  DrawTextAt(Frame.StartCol + (DisplayWidth - std::min(DisplayWidth, DisplayColumns(Title))) / 2,
             Frame.TopRow + 1, Title);
  UINTN Row = Frame.TopRow + 3;
  std::u16string_view Line;
  for (UINTN Index = 0;
       Row < Frame.TopRow + 3 + Frame.ShownLines && NextMessageLine(Text, Index, Line); ++Row) {
    const UINTN Width = DisplayColumns(Line);
    if (Width <= Frame.MaxRowWidth) {
      DrawTextAt(Frame.StartCol + (DisplayWidth - Width) / 2, Row, Line);
      continue;
    }
    // Cut where the columns reach the box, and mark the cut.
    PoolString Cut;
    if (EFI_ERROR(Cut.Assign(Line.substr(0, Frame.MaxRowWidth > 3 ? Frame.MaxRowWidth - 3 : 0))) ||
        EFI_ERROR(Cut.Append(u"..."))) {
      return EFI_OUT_OF_RESOURCES;
    }
    DrawTextAt(Frame.StartCol + (DisplayWidth - Frame.MaxRowWidth) / 2, Row, Cut);
  }
  if (Frame.LineCount > Frame.ShownLines) {
    DrawTextAt(Frame.StartCol + (DisplayWidth - 6) / 2, Row, u"......");
  }
  return EFI_SUCCESS;
}

// Spreads the buttons over the bottom row: one in the middle, two or three at equal gaps.
void PlaceButtons(const MessageFrame& Frame, std::span<PopUpButton> Buttons) {
  const UINTN StartCol = Frame.StartCol;
  const UINTN EndCol = Frame.EndCol;
  const UINTN Span = EndCol - StartCol + 1;
  UINTN Widths = 0;
  for (const PopUpButton& Button : Buttons) Widths += DisplayColumns(Button.Text);
  const UINTN Spare = Span - std::min(Span, Widths);
  if (Buttons.size() == 1) {
    Buttons[0].Column = StartCol + Spare / 2;
  } else if (Buttons.size() == 2) {
    Buttons[0].Column = StartCol + Spare / 3;
    Buttons[1].Column = EndCol - DisplayColumns(Buttons[1].Text) - Spare / 3 + 1;
  } else {
    Buttons[0].Column = StartCol + Spare / 4;
    Buttons[1].Column = StartCol + (Span - DisplayColumns(Buttons[1].Text)) / 2;
    Buttons[2].Column = EndCol - DisplayColumns(Buttons[2].Text) - Spare / 4 + 1;
  }
}

// Draws the buttons with the current one highlighted, and moves it with Left and Right until
// Enter or a button's key chooses. Without UserSelection, only draws them.
void ChooseButton(EFI_HII_POPUP_TYPE PopupType, std::span<const PopUpButton> Buttons,
                  UINTN ButtonRow, EFI_HII_POPUP_SELECTION* UserSelection) {
  const UINTN ButtonCount = Buttons.size();
  UINTN Current = 0;
  while (true) {
    for (UINTN Index = 0; Index < ButtonCount; ++Index) {
      SetAttribute(Index == Current ? Colour::KeyHelp : Colour::PopUp);
      DrawTextAt(Buttons[Index].Column, ButtonRow, Buttons[Index].Text);
    }
    SetAttribute(Colour::PopUp);
    if (UserSelection == nullptr) return;
    const EFI_INPUT_KEY Key = ReadKeyBlocking();
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      *UserSelection = Buttons[Current].Selection;
      return;
    }
    if (Key.UnicodeChar != 0) {
      if (const auto Chosen = SelectionOfKey(PopupType, Key)) {
        *UserSelection = *Chosen;
        return;
      }
    } else if (Key.ScanCode == SCAN_RIGHT) {
      Current = (Current + 1) % ButtonCount;
    } else if (Key.ScanCode == SCAN_LEFT) {
      Current = (Current + ButtonCount - 1) % ButtonCount;
    }
  }
}

}  // namespace

EFI_STATUS EFIAPI CreatePopup(EFI_HII_POPUP_PROTOCOL* /*This*/, EFI_HII_POPUP_STYLE PopupStyle,
                              EFI_HII_POPUP_TYPE PopupType, EFI_HII_HANDLE HiiHandle,
                              EFI_STRING_ID Message, EFI_HII_POPUP_SELECTION* UserSelection) {
  if (PopupType > EfiHiiPopupTypeYesNoCancel || HiiHandle == nullptr || Message == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const PoolString Text = HiiFetchString(HiiHandle, Message);
  if (!Text) return EFI_INVALID_PARAMETER;
  PopUpButton Buttons[3] = {};
  const std::span<PopUpButton> Shown{Buttons, ButtonsOf(PopupType, Buttons)};

  const SavedConsole Saved;
  ShowCursor(false);
  SetAttribute(Colour::PopUp);
  const MessageFrame Frame = LayOutMessage(Text, Shown);
  RETURN_IF_ERROR(DrawMessage(Frame, TitleOf(PopupStyle), Text));
  PlaceButtons(Frame, Shown);
  ChooseButton(PopupType, Shown, Frame.BottomRow - 1, UserSelection);
  return EFI_SUCCESS;
}

void ReportBrowserStatus() {
  const UINT32 Status = gFormData->BrowserStatus;
  if (Status == BROWSER_SUCCESS) return;
  UINT8 TimeOut = 0;
  const EFI_STRING_ID FromOpCode =
      CausingOpCodeText(Status, gFormData->HighlightedStatement, TimeOut);
  PoolString Message;
  if (FromOpCode != 0) {
    Message = GetLibraryString(FromOpCode, gFormData->HiiHandle);
  } else if (gFormData->ErrorString != nullptr) {
    Message.Assign(gFormData->ErrorString);
  } else {
    Message.Assign(EngineString(DefaultTextOf(Status)));
  }

  struct Question {
    UINT32 Status;
    EFI_STRING_ID Prompt;
    EFI_STRING_ID DiscardKey;
    EFI_STRING_ID OtherKey;
  };
  constexpr Question kQuestions[] = {
      {BROWSER_SUBMIT_FAIL, EngineText::DiscardOrGo, EngineText::DiscardKey, EngineText::GoKey},
      {BROWSER_NO_SUBMIT_IF_FAIL, EngineText::DiscardOrCheck, EngineText::DiscardKey,
       EngineText::CheckKey},
      {BROWSER_RECONNECT_SAVE_CHANGES, EngineText::SaveOrDiscard, EngineText::NoKey,
       EngineText::YesKey},
  };
  for (const Question& Asked : kQuestions) {
    if (Asked.Status != Status) continue;
    ASSERT_TEXT(gUserInput != nullptr, "gUserInput != ((void *) 0)");
    EFI_INPUT_KEY Key{};
    while (true) {
      ShowDialog(&Key, {u"", Message, EngineString(Asked.Prompt), u""});
      if (IsChoiceKey(Key, EngineString(Asked.DiscardKey))) {
        gUserInput->Action = BROWSER_ACTION_DISCARD;
        return;
      }
      if (IsChoiceKey(Key, EngineString(Asked.OtherKey))) {
        gUserInput->Action = BROWSER_ACTION_GOTO;
        return;
      }
    }
  }
  if (Status == BROWSER_WARNING_IF && TimeOut != 0) {
    ShowWarningWithTimeOut(Message, TimeOut);
    return;
  }
  ShowMessageUntilEnter(Message);
}
