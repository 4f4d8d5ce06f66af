// FormDisplay: the page around the menu, the menu, and the loop that reads and acts on keys until
// the browser has something to do.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

#include "Renderer.h"

DISPLAY_FORM* gFormData = nullptr;
DISPLAY_USER_INPUT* gUserInput = nullptr;
bool gValueMismatch = false;
UINT16 gEditDirection = 0;

namespace {

struct PreviousForm {
  EFI_HII_HANDLE HiiHandle;
  EFI_GUID FormSetGuid;
  EFI_FORM_ID FormId;
};
PreviousForm mPreviousForm{};

enum class State {
  Initialise,
  Repaint,
  RefreshHighlight,
  UpdateHelp,
  PrepareKey,
  ReadKey,
  ScreenOperation,
  Select,
  Reset,
  Left,
  Right,
  Up,
  PageUp,
  PageDown,
  Down,
  NoOperation,
  Exit,
  HotKey,
};

enum class Operation { None, Select, Up, Down, Left, Right, Reset, PageUp, PageDown, HotKey };

struct ScanOperation {
  UINT16 ScanCode;
  Operation Op;
};
constexpr ScanOperation kScanOperations[] = {
    {SCAN_UP, Operation::Up},          {SCAN_DOWN, Operation::Down},
    {SCAN_PAGE_UP, Operation::PageUp}, {SCAN_PAGE_DOWN, Operation::PageDown},
    {SCAN_ESC, Operation::Reset},      {SCAN_LEFT, Operation::Left},
    {SCAN_RIGHT, Operation::Right},
};

State StateOf(Operation Op) {
  switch (Op) {
    case Operation::None:
      return State::NoOperation;
    case Operation::Select:
      return State::Select;
    case Operation::Up:
      return State::Up;
    case Operation::Down:
      return State::Down;
    case Operation::Left:
      return State::Left;
    case Operation::Right:
      return State::Right;
    case Operation::Reset:
      return State::Reset;
    case Operation::PageUp:
      return State::PageUp;
    case Operation::PageDown:
      return State::PageDown;
    case Operation::HotKey:
      return State::HotKey;
  }
  return State::NoOperation;
}

// The help of the highlighted entry, as it is laid out in the help column.
struct HelpPages {
  PoolVector<PoolString> Lines;
  PoolVector<PoolString> Header;
  PoolVector<PoolString> Footer;
  UINTN PageCount = 1;
  UINTN Page = 0;
  bool IsMultiPage() const { return PageCount > 1; }
};

UINTN HelpColumn() { return gStatementArea.RightColumn - gColumns.Help; }

void BlankHelpRow(UINTN Row) { DrawTextInWidth(HelpColumn(), Row, u"", gColumns.Help); }

void DrawCentredMore(const PoolVector<PoolString>& Lines, UINTN Row) {
  ASSERT_TEXT(Lines.size() == 1, "HelpHeaderLine == 1");
  if (Lines.empty()) return;
  SetAttribute(Colour::MoreHelp);
  BlankHelpRow(Row);
  // As the help column's texts are placed: against its right edge.
  const UINTN Half = GetStringWidth(Lines[0]) / 2;
  DrawTextAt(gStatementArea.RightColumn - std::min(gStatementArea.RightColumn, Half + 1), Row,
             Lines[0]);
}

void RebuildHelp(HelpPages& Help, MenuEntry* Entry) {
  Help.Lines = FormatHelpText(HelpTextOf(Entry));
  Help.Page = 0;
  Help.PageCount = 1;
  const UINTN Span = MenuBottomRow() - MenuTopRow();
  if (Help.Lines.size() <= MenuRows()) return;
  Help.Header = FormatHelpText(GetEngineString(EngineText::MoreUp));
  Help.Footer = FormatHelpText(GetEngineString(EngineText::MoreDown));
  if (Help.Lines.size() <= 2 * Span) {
    Help.PageCount = 2;
    return;
  }
  const UINTN Rest = Help.Lines.size() - Span;
  const UINTN PerPage = std::max<UINTN>(Span - 1, 1);
  Help.PageCount = Rest % PerPage == 0 ? Rest / PerPage + 1 : Rest / PerPage + 2;
}

void DrawHelp(const HelpPages& Help) {
  const UINTN TopRow = MenuTopRow();
  const UINTN BottomRow = MenuBottomRow();
  const UINTN Rows = MenuRows();
  if (Help.Page != 0) DrawCentredMore(Help.Header, TopRow);
  SetAttribute(Colour::Subtitle);
  const bool IsLast = Help.Page + 1 >= Help.PageCount;
  UINTN Row = TopRow;
  UINTN Line = 0;
  UINTN End = BottomRow;
  if (!Help.IsMultiPage()) {
    End = BottomRow;
  } else if (Help.Page == 0) {
    End = BottomRow - 1;
  } else {
    Row = TopRow + 1;
    Line = (Rows - 2) * Help.Page + 1;
    End = IsLast ? BottomRow : BottomRow - 1;
  }
  for (; Row <= End; ++Row, ++Line) {
    SetAttribute(Colour::Subtitle);
    if (Line < Help.Lines.size()) {
      DrawTextInWidth(HelpColumn(), Row, Help.Lines[Line], gColumns.Help);
    } else {
      BlankHelpRow(Row);
    }
  }
  if (Help.IsMultiPage() && !IsLast) DrawCentredMore(Help.Footer, BottomRow);
  SetCursor(gStatementArea.RightColumn - 1, BottomRow);
}

// The question a hot key asks before its actions, such as "Save configuration changes?".
PoolString HotKeyQuestion(UINT32 Action) {
  struct Part {
    UINT32 Bit;
    EFI_STRING_ID First;
    EFI_STRING_ID Further;
  };
  constexpr Part kParts[] = {
      {BROWSER_ACTION_DISCARD, EngineText::DiscardChanges, EngineText::DiscardChanges},
      {BROWSER_ACTION_DEFAULT, EngineText::LoadDefaults, EngineText::AndLoadDefaults},
      {BROWSER_ACTION_SUBMIT, EngineText::SaveChanges, EngineText::AndSaveChanges},
      {BROWSER_ACTION_RESET, EngineText::ResetMachine, EngineText::AndResetMachine},
      {BROWSER_ACTION_EXIT, EngineText::ExitFormSet, EngineText::AndExitFormSet},
  };
  PoolString Question;
  for (const Part& Asked : kParts) {
    if ((Action & Asked.Bit) == 0) continue;
    if (!Question.IsEmpty()) Question.Append(EngineString(EngineText::And));
    Question.Append(EngineString(Question.IsEmpty() ? Asked.First : Asked.Further));
  }
  Question.Append(EngineString(EngineText::QuestionMark));
  ASSERT_TEXT(Question, "CfmStr != ((void *) 0)");
  return Question;
}

// Whether the user confirms the hot key's actions.
bool ConfirmHotKey(const DISPLAY_HOT_KEY& HotKey) {
  constexpr UINT32 kAsking = BROWSER_ACTION_DISCARD | BROWSER_ACTION_DEFAULT |
                             BROWSER_ACTION_SUBMIT | BROWSER_ACTION_RESET | BROWSER_ACTION_EXIT;
  if ((HotKey.Action & kAsking) == 0) return true;
  const PoolString Question = HotKeyQuestion(HotKey.Action);
  EFI_INPUT_KEY Key{};
  while (true) {
    ShowDialog(&Key, {u"", Question, EngineString(EngineText::ConfirmHotKey), u""});
    if (IsChoiceKey(Key, EngineString(EngineText::YesKey))) return true;
    if (IsChoiceKey(Key, EngineString(EngineText::NoKey))) return false;
    if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_ESC) return false;
  }
}

class FormLoop {
 public:
  EFI_STATUS Run();

 private:
  MenuEntry* Highlighted() { return mWindow.NewPos != kNoEntry ? &gMenu[mWindow.NewPos] : nullptr; }
  bool IsHighlightEditable() {
    const MenuEntry* Entry = Highlighted();
    return Entry != nullptr && !Entry->GrayOut && !Entry->ReadOnly;
  }
  EFI_STATUS Repaint(bool& Failed);
  void RefreshHighlight();
  State Initialise();
  State ShowHelp();
  State ReadKey();
  State Dispatch(const EFI_INPUT_KEY& Key);
  State StepHighlighted(CHAR16 Sign);
  State DispatchScanCode(const EFI_INPUT_KEY& Key);
  State ScreenOperation();
  State Select();
  State Reset();
  State Move(State Direction);
  State RunHotKey();
  void PlaceEntry(MenuEntry& Entry, UINTN Row) const;

  MenuWindow mWindow;
  UINTN mSavedEntry = kNoEntry;
  bool mDrewHighlight = false;
  bool mRepaint = true;
  bool mNewLine = true;
  Operation mOperation = Operation::None;
  const DISPLAY_HOT_KEY* mHotKey = nullptr;
  HelpPages mHelp;
};

void FormLoop::PlaceEntry(MenuEntry& Entry, UINTN Row) const {
  const UINTN Left = gStatementArea.LeftColumn;
  const UINTN Modal = IsModalForm() ? gColumns.ModalSkip : 0;
  Entry.Row = Row;
  Entry.Col = Left + 3 + Modal + (Entry.Nested ? 2 : 0);
  Entry.OptCol = Left + gColumns.Prompt + 3 + Modal;
}

EFI_STATUS FormLoop::Repaint(bool& Failed) {
  const UINTN Left = gStatementArea.LeftColumn;
  const UINTN Width = gStatementArea.RightColumn - Left;
  const UINTN TopRow = MenuTopRow();
  const UINTN BottomRow = MenuBottomRow();
  const UINTN ArrowColumn = Left + gColumns.Prompt + gColumns.Option + 1;
  const bool IsModal = IsModalForm();
  const UINTN BlankLeft = IsModal ? Left + gColumns.ModalSkip : Left;
  const UINTN BlankWidth = IsModal ? Width - 2 * gColumns.ModalSkip : Width;

  SetAttribute(Colour::Field);
  DrawTextInWidth(BlankLeft, TopRow - 1, u"", BlankWidth);
  if (mWindow.TopOfScreen != kNoEntry && mWindow.TopOfScreen > 0) {
    SetAttribute(Colour::Arrow);
    DrawCharAt(ArrowColumn, TopRow - 1, ARROW_UP);
  }
  mDrewHighlight = false;
  UINTN Row = TopRow;
  bool MoreFollow = false;
  for (UINTN Index = mWindow.TopOfScreen; Index < gMenu.size() && Index != kNoEntry; ++Index) {
    MenuEntry& Entry = gMenu[Index];
    PlaceEntry(Entry, Row);
    const UINTN SkipLine = Index == mWindow.TopOfScreen ? mWindow.SkipValue : 0;
    const bool IsHighlight = Index == mWindow.NewPos && IsEntrySelectable(Entry);
    if (Index == mWindow.NewPos) mDrewHighlight = true;
    const EFI_STATUS Status =
        DrawMenuEntry(Entry, Entry.Col - Left, Left, SkipLine, BottomRow, IsHighlight, true);
    if (EFI_ERROR(Status)) {
      Failed = true;
      return gValueMismatch ? EFI_SUCCESS : Status;
    }
    Row += Entry.Skip - std::min(Entry.Skip, SkipLine);
    if (Row > BottomRow) {
      MoreFollow = Index + 1 < gMenu.size() || Row > BottomRow + 1;
      break;
    }
  }
  SetAttribute(Colour::Field);
  for (; Row <= BottomRow; ++Row) {
    if (IsModal) {
      DrawTextInWidth(BlankLeft, Row, u"", BlankWidth);
    } else {
      DrawTextInWidth(Left, Row, u"", Width - gColumns.Help);
    }
  }
  DrawTextInWidth(BlankLeft, BottomRow + 1, u"", BlankWidth);
  if (MoreFollow) {
    SetAttribute(Colour::Arrow);
    DrawCharAt(ArrowColumn, BottomRow + 1, ARROW_DOWN);
  }
  return EFI_SUCCESS;
}

void FormLoop::RefreshHighlight() {
  RememberHighlight(mWindow);
  MenuEntry* Entry = Highlighted();
  if (Entry == nullptr) {
    DrawKeyHelp(*gFormData, nullptr, false);
  } else if (mDrewHighlight) {
    DrawKeyHelp(*gFormData, Entry->Statement, false);
  } else {
    const UINTN Left = gStatementArea.LeftColumn;
    if (mSavedEntry != kNoEntry && mSavedEntry != mWindow.NewPos && mSavedEntry < gMenu.size()) {
      MenuEntry& Saved = gMenu[mSavedEntry];
      DrawMenuEntry(Saved, Saved.Col - Left, Left, 0, MenuBottomRow(), false, false);
    }
    DrawKeyHelp(*gFormData, Entry->Statement, false);
    if (IsEntrySelectable(*Entry)) {
      DrawMenuEntry(*Entry, Entry->Col - Left, Left, 0, MenuBottomRow(), true, false);
    }
  }
  mSavedEntry = mWindow.NewPos;
}

State FormLoop::ReadKey() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In = *gST->ConIn;
  EFI_INPUT_KEY Key{};
  while (EFI_ERROR(In.ReadKeyStroke(&In, &Key))) {
    EFI_EVENT Events[] = {In.WaitForKey, gFormData->RefreshEvent};
    const UINTN Count = gFormData->RefreshEvent != nullptr ? 2 : 1;
    UINTN Index = 0;
    gBS->WaitForEvent(Count, Events, &Index);
    if (Index == 1) {
      gValueMismatch = true;
      gUserInput->Action = BROWSER_ACTION_NONE;
      return State::Exit;
    }
  }
  return Dispatch(Key);
}

State FormLoop::Dispatch(const EFI_INPUT_KEY& Key) {
  mOperation = Operation::None;
  const bool IsEmpty = gMenu.empty();
  switch (Key.UnicodeChar) {
    case CHAR_CARRIAGE_RETURN:
      if (!IsHighlightEditable()) return State::ReadKey;
      gEditDirection = 0;
      mOperation = Operation::Select;
      return State::ScreenOperation;
    case u' ':
      if (IsEmpty) return State::ReadKey;
      if (IsHighlightEditable() && Highlighted()->Code() == EFI_IFR_CHECKBOX_OP) {
        mOperation = Operation::Select;
      }
      return State::ScreenOperation;
    case u'+':
    case u'-':
      if (IsEmpty || !IsHighlightEditable()) return State::ReadKey;
      return StepHighlighted(Key.UnicodeChar);
    case u'^':
      mOperation = Operation::Up;
      return State::ScreenOperation;
    case u'V':
    case u'v':
      mOperation = Operation::Down;
      return State::ScreenOperation;
    case u'D':
    case u'd':
      if (!mHelp.IsMultiPage()) return State::Repaint;
      mHelp.Page = std::min(mHelp.Page + 1, mHelp.PageCount - 1);
      return State::UpdateHelp;
    case u'U':
    case u'u':
      if (!mHelp.IsMultiPage()) return State::Repaint;
      if (mHelp.Page > 0) --mHelp.Page;
      return State::UpdateHelp;
    case 0:
      return DispatchScanCode(Key);
    default:
      return State::Repaint;
  }
}

// + and -: a date, a time or a numeric question with a step moves its value by one step.
State FormLoop::StepHighlighted(CHAR16 Sign) {
  MenuEntry& Entry = *Highlighted();
  const bool Steps = Entry.IsDateOrTime() ||
                     (Entry.Code() == EFI_IFR_NUMERIC_OP && NumericHasStep(Entry.OpCode()));
  if (!Steps) return State::Repaint;
  gEditDirection = Sign == u'+' ? SCAN_RIGHT : SCAN_LEFT;
  const EFI_STATUS Status = EditEntry(Entry);
  gEditDirection = 0;
  return EFI_ERROR(Status) ? State::Repaint : State::Exit;
}

// A key without a character: a movement or a reset, else a hot key of the form.
State FormLoop::DispatchScanCode(const EFI_INPUT_KEY& Key) {
  for (const ScanOperation& Scan : kScanOperations) {
    if (Scan.ScanCode != Key.ScanCode) continue;
    if (IsModalForm() && Scan.Op == Operation::Reset) return State::ReadKey;
    mOperation = Scan.Op;
    return State::ScreenOperation;
  }
  if (IsModalForm()) return State::ReadKey;
  mHotKey = gFormData->HotKeyListHead.FindIf(
      [&](const DISPLAY_HOT_KEY& HotKey) { return HotKey.KeyData->ScanCode == Key.ScanCode; });
  if (mHotKey != nullptr) mOperation = Operation::HotKey;
  return State::ScreenOperation;
}

State FormLoop::Select() {
  MenuEntry* Entry = Highlighted();
  if (Entry == nullptr) return State::Repaint;
  switch (Entry->Code()) {
    case EFI_IFR_TEXT_OP:
      return State::Repaint;
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
      return State::Exit;
    default:
      break;
  }
  DrawKeyHelp(*gFormData, Entry->Statement, true);
  if (!EFI_ERROR(EditEntry(*Entry))) return State::Exit;
  DrawKeyHelp(*gFormData, Entry->Statement, false);
  return State::Repaint;
}

State FormLoop::Initialise() {
  if (gFormData->HiiHandle != mPreviousForm.HiiHandle ||
      gFormData->FormSetGuid != mPreviousForm.FormSetGuid) {
    FillArea(gStatementArea.LeftColumn, gStatementArea.RightColumn, MenuTopRow() - 1,
             MenuBottomRow() + 1, Colour::Field);
  }
  return State::Repaint;
}

State FormLoop::ShowHelp() {
  if (!IsModalForm()) {
    if (mRepaint || mNewLine) RebuildHelp(mHelp, Highlighted());
    DrawHelp(mHelp);
  }
  mRepaint = mNewLine = false;
  return State::PrepareKey;
}

// An empty menu has nothing to operate on but a reset or a hot key.
State FormLoop::ScreenOperation() {
  if (mOperation != Operation::Reset && mOperation != Operation::HotKey && gMenu.empty()) {
    return State::ReadKey;
  }
  return StateOf(mOperation);
}

State FormLoop::Reset() {
  if (gFormClass == FormClass::FrontPage) return State::Repaint;
  gUserInput->Action = BROWSER_ACTION_FORM_EXIT;
  return State::Exit;
}

State FormLoop::Move(State Direction) {
  switch (Direction) {
    case State::Left:
    case State::Right:
      MoveWithinDateTime(mWindow, Direction == State::Right);
      return State::Repaint;
    case State::Up:
      MoveHighlightUp(mWindow);
      return State::Repaint;
    case State::Down:
      return MoveHighlightDown(mWindow) ? State::Down : State::Repaint;
    case State::PageUp:
      PageUp(mWindow);
      return State::Repaint;
    default:
      PageDown(mWindow);
      return State::Repaint;
  }
}

State FormLoop::RunHotKey() {
  ASSERT_TEXT(mHotKey != nullptr, "HotKey != ((void *) 0)");
  if (mHotKey == nullptr || !ConfirmHotKey(*mHotKey)) return State::Repaint;
  gUserInput->Action = mHotKey->Action;
  if ((mHotKey->Action & BROWSER_ACTION_DEFAULT) != 0) {
    gUserInput->DefaultId = mHotKey->DefaultId;
  }
  return State::Exit;
}

EFI_STATUS FormLoop::Run() {
  ShowCursor(false);
  ChooseHighlight(mWindow);
  State Next = State::Initialise;
  while (true) {
    switch (Next) {
      case State::Initialise:
        Next = Initialise();
        break;
      case State::Repaint: {
        mRepaint = mNewLine = true;
        bool Failed = false;
        const EFI_STATUS Status = Repaint(Failed);
        if (Failed) return Status;
        Next = State::RefreshHighlight;
        break;
      }
      case State::RefreshHighlight:
        RefreshHighlight();
        Next = State::UpdateHelp;
        break;
      case State::UpdateHelp:
        Next = ShowHelp();
        break;
      case State::PrepareKey:
        mOperation = Operation::None;
        Next = State::ReadKey;
        break;
      case State::ReadKey:
        Next = ReadKey();
        break;
      case State::ScreenOperation:
        Next = ScreenOperation();
        break;
      case State::Select:
        Next = Select();
        break;
      case State::Reset:
        Next = Reset();
        break;
      case State::Left:
      case State::Right:
      case State::Up:
      case State::Down:
      case State::PageUp:
      case State::PageDown:
        Next = Move(Next);
        break;
      case State::NoOperation:
        Next = State::Repaint;
        break;
      case State::HotKey:
        Next = RunHotKey();
        break;
      case State::Exit:
        SetAttribute(Colour::KeyHelp);
        return EFI_SUCCESS;
    }
  }
}

}  // namespace

bool IsModalForm() { return gFormData != nullptr && (gFormData->Attribute & DISPLAY_MODAL) != 0; }
UINTN MenuTopRow() { return gStatementArea.TopRow + 1; }
UINTN MenuBottomRow() { return gStatementArea.BottomRow - 2; }

void ForgetPreviousForm() { mPreviousForm = {}; }

EFI_STATUS EFIAPI FormDisplay(DISPLAY_FORM* Form, DISPLAY_USER_INPUT* UserInput) {
  ASSERT_TEXT(Form != nullptr, "FormData != ((void *) 0)");
  if (Form == nullptr || UserInput == nullptr) return EFI_INVALID_PARAMETER;
  gFormData = Form;
  gUserInput = UserInput;
  ReportBrowserStatus();
  if (Form->BrowserStatus != BROWSER_SUCCESS) return EFI_SUCCESS;
  RETURN_IF_ERROR(DrawPageFrame(*Form));
  ComputeColumnWidths();
  BuildMenuEntries();
  const EFI_STATUS Status = FormLoop{}.Run();
  mPreviousForm = {Form->HiiHandle, Form->FormSetGuid, Form->FormId};
  FreeMenuEntries();
  return Status;
}

void EFIAPI ExitDisplay() {
  SetAttribute(Colour::KeyHelp);
  gST->ConOut->ClearScreen(gST->ConOut);
  gClearScreenPending = true;
}
