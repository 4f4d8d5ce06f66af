// Which entry is highlighted and which is at the top of the window, how both move, and how they
// are remembered, so that a form that comes back keeps its highlight and its scroll position.
#include <algorithm>

#include <Library/DebugLib.h>

#include "Renderer.h"

namespace {

// The highlight and the top of the window: by question id, or by the opcode's bytes and the
// index among identical opcodes for a statement without one.
struct RememberedHighlight {
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_FORM_ID FormId = 0;
  EFI_QUESTION_ID HLTQuestion = 0;
  PoolBytes HLTOpCode;
  UINTN HLTPosition = 0;
  UINTN HLTPart = 0;
  EFI_QUESTION_ID TOSQuestion = 0;
  PoolBytes TOSOpCode;
  UINTN TOSPosition = 0;
  UINTN SkipValue = 0;
};

RememberedHighlight mRemembered;

UINTN& SkipOf(UINTN Index) {
  MenuEntry& Entry = gMenu[Index];
  if (Entry.Row == 0) UpdateEntryRows(Entry);
  return Entry.Skip;
}

bool IsSelectable(UINTN Index) { return Index != kNoEntry && IsEntrySelectable(gMenu[Index]); }

UINTN AlignDateTimeEntry(UINTN Index, bool ToFirst) {
  if (Index == kNoEntry || !gMenu[Index].IsDateOrTime()) return Index;
  const UINTN Sequence = gMenu[Index].Sequence;
  return ToFirst ? Index - Sequence : Index + (2 - Sequence);
}

UINTN LastEntry() { return gMenu.empty() ? kNoEntry : gMenu.size() - 1; }

bool BelongsToForm() {
  return mRemembered.HiiHandle == gFormData->HiiHandle && mRemembered.FormId == gFormData->FormId;
}

// The index of the entry among the earlier entries whose opcodes have the same bytes.
UINTN CountIdenticalOpCodes(UINTN Index) {
  const EFI_IFR_OP_HEADER& OpCode = gMenu[Index].OpCode();
  UINTN Count = 0;
  for (const MenuEntry& Entry : gMenu) {
    if (&Entry.OpCode() == &OpCode) break;
    if (SameOpCode(Entry.OpCode(), OpCode)) ++Count;
  }
  return Count;
}

bool MatchesOpCode(UINTN Index, const PoolBytes& Copy, UINTN Position) {
  const ByteSpan Bytes{reinterpret_cast<const UINT8*>(&gMenu[Index].OpCode()),
                       gMenu[Index].OpCode().Length()};
  return std::ranges::equal(Bytes, Copy) &&
         (Position == 0 || CountIdenticalOpCodes(Index) == Position);
}

bool IsRemembered(UINTN Index, EFI_QUESTION_ID Question, const PoolBytes& Copy, UINTN Position) {
  return Question != 0 ? QuestionIdOf(gMenu[Index].OpCode()) == Question
                       : !Copy.empty() && MatchesOpCode(Index, Copy, Position);
}

UINTN FindRememberedHighlight() {
  for (UINTN Index = 0; Index < gMenu.size(); ++Index) {
    if (gMenu[Index].Sequence == mRemembered.HLTPart &&
        IsRemembered(Index, mRemembered.HLTQuestion, mRemembered.HLTOpCode,
                     mRemembered.HLTPosition)) {
      return Index;
    }
  }
  return kNoEntry;
}

UINTN FindStatementEntry(const DISPLAY_STATEMENT* Statement) {
  for (UINTN Index = 0; Index < gMenu.size(); ++Index) {
    if (gMenu[Index].Statement == Statement) return Index;
  }
  ASSERT_TEXT(false, "NewPos != &gMenuOption");
  return kNoEntry;
}

// The remembered top, when the window from it still reaches the highlight.
UINTN FindRememberedTop(UINTN Highlight) {
  for (UINTN Index = 0; Index < gMenu.size(); ++Index) {
    if (!IsRemembered(Index, mRemembered.TOSQuestion, mRemembered.TOSOpCode,
                      mRemembered.TOSPosition)) {
      continue;
    }
    UINTN Rows = 0;
    for (UINTN Next = Index + 1; Next <= Highlight && Next < gMenu.size(); ++Next) {
      Rows += SkipOf(Next);
    }
    return MenuRows() >= Rows + 1 ? Index : kNoEntry;
  }
  return kNoEntry;
}

// The top entry that puts RowsAbove rows above Entry.
UINTN FindTopOfScreen(UINTN Entry, UINTN RowsAbove, UINTN& SkipValue) {
  UINTN Remaining = RowsAbove;
  SkipValue = 0;
  for (UINTN Index = Entry; Index-- > 0;) {
    const UINTN Skip = SkipOf(Index);
    if (Skip < Remaining) {
      Remaining -= Skip;
      continue;
    }
    SkipValue = Skip - Remaining;
    return Index;
  }
  return 0;
}

// Walks from Position until an entry can take the highlight, or would not fit in GapRows. Returns
// the rows passed, or -1 (Position then at the last entry visited) at the end of the menu.
INTN StepToSelectable(bool GoUp, UINTN& Position, UINTN GapRows, bool FindInForm) {
  if (Position == kNoEntry) return -1;
  UINTN Passed = 0;
  UINTN Previous = Position;
  for (UINTN Index = Position; Index < gMenu.size();) {
    const UINTN Skip = SkipOf(Index);
    if (Passed + Skip > GapRows) {
      Position = FindInForm ? Previous : Index;
      return static_cast<INTN>(Passed);
    }
    if (IsSelectable(Index)) {
      Position = Index;
      return static_cast<INTN>(Passed);
    }
    Passed += Skip;
    Previous = Index;
    if (GoUp && Index == 0) break;
    Index = GoUp ? Index - 1 : Index + 1;
  }
  Position = Previous;
  return -1;
}

void PlaceTopAndHighlight(MenuWindow& Window, UINTN Highlight, bool UseRememberedTop) {
  Window.NewPos = Highlight;
  const UINTN Skip = SkipOf(Highlight);
  const UINTN Top = UseRememberedTop ? FindRememberedTop(Highlight) : kNoEntry;
  if (Top != kNoEntry) {
    Window.TopOfScreen = AlignDateTimeEntry(Top, true);
    SkipOf(Window.TopOfScreen);
    Window.SkipValue = mRemembered.SkipValue;
  } else if (Skip < MenuRows()) {
    Window.TopOfScreen = FindTopOfScreen(Highlight, MenuRows() - Skip, Window.SkipValue);
  } else {
    Window.TopOfScreen = Highlight;
    Window.SkipValue = 0;
  }
}

void StartAtFirstSelectable(MenuWindow& Window) {
  Window.TopOfScreen = Window.NewPos = gMenu.empty() ? kNoEntry : 0;
  Window.SkipValue = 0;
  if (!gMenu.empty()) StepToSelectable(false, Window.NewPos, MenuRows(), true);
}

// Whether the form's highlighted statement is the one remembered.
bool IsRememberedStatement(const DISPLAY_STATEMENT& Statement) {
  if (!BelongsToForm()) return false;
  const EFI_QUESTION_ID Question = QuestionIdOf(*Statement.OpCode);
  if (Question != 0 || mRemembered.HLTQuestion != 0) return Question == mRemembered.HLTQuestion;
  for (UINTN Index = 0; Index < gMenu.size(); ++Index) {
    if (gMenu[Index].Statement == &Statement) {
      return mRemembered.HLTPosition != 0 &&
             MatchesOpCode(Index, mRemembered.HLTOpCode, mRemembered.HLTPosition);
    }
  }
  return false;
}

void RememberEntry(UINTN Index, EFI_QUESTION_ID& Question, PoolBytes& Copy, UINTN& Position) {
  Copy.Clear();
  Position = 0;
  Question = QuestionIdOf(gMenu[Index].OpCode());
  if (Question != 0) return;
  const EFI_IFR_OP_HEADER& OpCode = gMenu[Index].OpCode();
  const EFI_STATUS Status =
      Copy.AppendAll({reinterpret_cast<const UINT8*>(&OpCode), OpCode.Length()});
  ASSERT_TEXT(!EFI_ERROR(Status), "gHighligthMenuInfo.HLTOpCode != ((void *) 0)");
  Position = CountIdenticalOpCodes(Index);
}

void Finish(MenuWindow& Window) {
  SetStatusFlag(StatusMark::InputError, false);
  Window.TopOfScreen = AlignDateTimeEntry(Window.TopOfScreen, true);
  Window.NewPos = AlignDateTimeEntry(Window.NewPos, true);
  RememberHighlight(Window);
}

}  // namespace

void RememberHighlight(const MenuWindow& Window) {
  mRemembered.HiiHandle = gFormData->HiiHandle;
  mRemembered.FormId = gFormData->FormId;
  mRemembered.SkipValue = Window.SkipValue;
  if (gMenu.empty() || Window.NewPos == kNoEntry) {
    gUserInput->SelectedStatement = nullptr;
    ForgetHighlight();
    mRemembered.HiiHandle = gFormData->HiiHandle;
    mRemembered.FormId = gFormData->FormId;
    return;
  }
  gUserInput->SelectedStatement = gMenu[Window.NewPos].Statement;
  mRemembered.HLTPart = gMenu[Window.NewPos].Sequence;
  RememberEntry(Window.NewPos, mRemembered.HLTQuestion, mRemembered.HLTOpCode,
                mRemembered.HLTPosition);
  if (Window.TopOfScreen != kNoEntry) {
    RememberEntry(Window.TopOfScreen, mRemembered.TOSQuestion, mRemembered.TOSOpCode,
                  mRemembered.TOSPosition);
  }
}

void ForgetHighlight() {
  mRemembered.HLTOpCode.Clear();
  mRemembered.TOSOpCode.Clear();
  mRemembered = RememberedHighlight{};
}

void ChooseHighlight(MenuWindow& Window) {
  const DISPLAY_STATEMENT* Highlighted = gFormData->HighlightedStatement;
  if (gValueMismatch && BelongsToForm()) {
    const UINTN Found = FindRememberedHighlight();
    if (Found != kNoEntry) {
      PlaceTopAndHighlight(Window, Found, true);
    } else {
      StartAtFirstSelectable(Window);
    }
  } else if (Highlighted != nullptr) {
    if (IsRememberedStatement(*Highlighted)) {
      const UINTN Found = FindRememberedHighlight();
      ASSERT_TEXT(Found != kNoEntry, "*HighlightMenu != ((void *) 0)");
      if (Found != kNoEntry) {
        PlaceTopAndHighlight(Window, Found, true);
      } else {
        StartAtFirstSelectable(Window);
      }
    } else if (const UINTN Found = FindStatementEntry(Highlighted); Found != kNoEntry) {
      PlaceTopAndHighlight(Window, Found, false);
    } else {
      StartAtFirstSelectable(Window);
    }
    Window.TopOfScreen = AlignDateTimeEntry(Window.TopOfScreen, true);
  } else {
    StartAtFirstSelectable(Window);
  }
  gValueMismatch = false;
  RememberHighlight(Window);
}

void MoveHighlightUp(MenuWindow& Window) {
  const UINTN Saved = Window.NewPos;
  const MenuEntry& Old = gMenu[Saved];
  const UINTN First = AlignDateTimeEntry(Window.NewPos, true);
  UINTN Position = First == 0 ? kNoEntry : First - 1;
  const UINTN Gap = Old.Row > MenuTopRow() ? Old.Row - MenuTopRow() : 0;
  const INTN Distance = StepToSelectable(true, Position, Gap, false);
  if (Distance < 0) {
    if (Window.TopOfScreen != 0 || Window.SkipValue != 0) {
      Window.TopOfScreen = 0;
      Window.NewPos = Saved;
      Window.SkipValue = 0;
    } else {
      const UINTN Last = LastEntry();
      Window.TopOfScreen = FindTopOfScreen(Last, MenuRows() - 1, Window.SkipValue);
      Window.NewPos = Last;
      StepToSelectable(true, Window.NewPos, MenuRows() - 1, true);
    }
  } else {
    Window.NewPos = Position;
    const UINTN NewSkip = SkipOf(Position);
    if (Old.Row < MenuTopRow() + static_cast<UINTN>(Distance) + NewSkip) {
      Window.TopOfScreen = Position;
      Window.SkipValue = 0;
    }
    if (!IsSelectable(Position) && IsSelectable(Saved) &&
        MenuRows() >= static_cast<UINTN>(Distance) + NewSkip + 1) {
      Window.NewPos = Saved;
    }
  }
  Finish(Window);
}

bool MoveHighlightDown(MenuWindow& Window) {
  const UINTN Saved = Window.NewPos;
  const UINTN OldIndex = AlignDateTimeEntry(Window.NewPos, false);
  const MenuEntry& Old = gMenu[OldIndex];
  const UINTN BottomRow = MenuBottomRow();
  const UINTN OldRows = SkipOf(OldIndex);
  const UINTN Scrolled =
      AlignDateTimeEntry(OldIndex, true) == Window.TopOfScreen ? Window.SkipValue : 0;
  const UINTN End = Old.Row + OldRows - std::min(Scrolled, Old.Row + OldRows);
  UINTN Position = OldIndex + 1 < gMenu.size() ? OldIndex + 1 : kNoEntry;
  INTN Distance = 0;
  if (End <= BottomRow + 1) {
    Distance = StepToSelectable(false, Position, BottomRow + 1 - End, false);
  } else if (Position == kNoEntry) {
    Distance = -1;
  }
  if (Distance < 0) {
    Window.TopOfScreen = 0;
    Window.NewPos = 0;
    Window.SkipValue = 0;
    StepToSelectable(false, Window.NewPos, MenuRows() - 1, true);
    Finish(Window);
    return false;
  }
  Window.NewPos = AlignDateTimeEntry(Position, false);
  const UINTN NewSkip = SkipOf(Window.NewPos);
  const UINTN Last = End + static_cast<UINTN>(Distance) + NewSkip - (NewSkip != 0 ? 1 : 0);
  bool Again = false;
  if (Last > BottomRow) {
    UINTN Scroll = Last - BottomRow;
    const UINTN TopRows = SkipOf(Window.TopOfScreen);
    if (Scroll < TopRows - std::min(TopRows, Window.SkipValue)) {
      Window.SkipValue += Scroll;
    } else {
      UINTN Count = Scroll + Window.SkipValue - std::min(Scroll + Window.SkipValue, TopRows);
      ++Window.TopOfScreen;
      while (Window.TopOfScreen < Window.NewPos && Count >= SkipOf(Window.TopOfScreen)) {
        Count -= SkipOf(Window.TopOfScreen);
        ++Window.TopOfScreen;
      }
      Window.SkipValue = Window.TopOfScreen >= Window.NewPos ? 0 : Count;
    }
  } else if (!IsSelectable(Window.NewPos)) {
    Again = true;
  }
  if (!Again && !IsSelectable(Window.NewPos) && IsSelectable(Saved) &&
      MenuRows() >= static_cast<UINTN>(Distance) + NewSkip + 1) {
    Window.NewPos = Saved;
  }
  Finish(Window);
  return Again;
}

void PageUp(MenuWindow& Window) {
  const UINTN Rows = MenuRows();
  if (Window.SkipValue >= Rows) {
    Window.SkipValue -= Rows;
    Window.NewPos = Window.TopOfScreen;
    return;
  }
  Window.TopOfScreen =
      FindTopOfScreen(Window.TopOfScreen, Rows - Window.SkipValue, Window.SkipValue);
  Window.NewPos = Window.TopOfScreen;
  StepToSelectable(false, Window.NewPos, Rows - 1, false);
  Finish(Window);
}

void PageDown(MenuWindow& Window) {
  const UINTN Rows = MenuRows();
  const UINTN BottomRow = MenuBottomRow();
  UINTN Index = Window.TopOfScreen;
  UINTN Row = MenuTopRow() + SkipOf(Index) - std::min(SkipOf(Index), Window.SkipValue);
  while (Row <= BottomRow + 1 && Index + 1 < gMenu.size()) {
    ++Index;
    Row += SkipOf(Index);
  }
  if (Row <= BottomRow + 1) {
    Window.NewPos = Index;
    StepToSelectable(true, Window.NewPos, Row - MenuTopRow(), true);
  } else {
    Window.SkipValue = Index == Window.TopOfScreen
                           ? Window.SkipValue + Rows
                           : SkipOf(Index) - std::min(SkipOf(Index), Row - (BottomRow + 1));
    Window.TopOfScreen = Index;
    Window.NewPos = Index;
    StepToSelectable(false, Window.NewPos, Rows - 1, true);
  }
  Finish(Window);
}

void MoveWithinDateTime(MenuWindow& Window, bool Right) {
  if (Window.NewPos == kNoEntry || !gMenu[Window.NewPos].IsDateOrTime()) return;
  const UINTN Sequence = gMenu[Window.NewPos].Sequence;
  if (!Right && Sequence != 0) --Window.NewPos;
  if (Right && Sequence != 2) ++Window.NewPos;
  RememberHighlight(Window);
}
