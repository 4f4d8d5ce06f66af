// Text output on the console: positioned text with glyph-width markers, padding and filled areas.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/DisplayFrameLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextInput.h>

namespace {

constexpr UINTN kSpaceCount = 1000;

// kSpaceCount spaces; a pad of n is the tail of n.
PoolString mSpaceBuffer;
// Reused for each piece of text, so that drawing allocates nothing once it has grown.
PoolString mSegment;

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out() { return *gST->ConOut; }

// The last cell of the screen is never written: the console would scroll.
void Output(std::u16string_view Text) {
  if (Text.empty()) return;
  UINTN Columns = 0;
  UINTN Rows = 0;
  QueryScreenSize(Columns, Rows);
  const auto Column = static_cast<UINTN>(Out().Mode->CursorColumn);
  const auto Row = static_cast<UINTN>(Out().Mode->CursorRow);
  if (Rows != 0 && Row + 1 >= Rows && Column + Text.size() >= Columns) {
    if (Column + 1 >= Columns) return;
    Text = Text.substr(0, Columns - 1 - Column);
  }
  if (EFI_ERROR(mSegment.Assign(Text))) return;
  Out().OutputString(&Out(), mSegment.CStr());
}

void SetWide(bool Wide) {
  const UINTN Narrow = CurrentAttribute() & ~UINTN{EFI_WIDE_ATTRIBUTE};
  SetAttribute(Wide ? Narrow | EFI_WIDE_ATTRIBUTE : Narrow);
}

}  // namespace

void AllocateSpaces() {
  ASSERT_SUCCEEDS(mSpaceBuffer.Reserve(kSpaceCount));
  for (UINTN Index = 0; Index < kSpaceCount; ++Index) mSpaceBuffer.Append(u' ');
  ASSERT_TEXT(mSpaceBuffer.Length() == kSpaceCount, "mSpaceBuffer != ((void *) 0)");
}

void ReleaseSpaces() {
  mSpaceBuffer.Reset();
  mSegment.Reset();
}

void QueryScreenSize(UINTN& Columns, UINTN& Rows) {
  Columns = Rows = 0;
  if (EFI_ERROR(Out().QueryMode(&Out(), static_cast<UINTN>(Out().Mode->Mode), &Columns, &Rows))) {
    Columns = 80;
    Rows = 25;
  }
}

void SetAttribute(UINTN Attribute) { Out().SetAttribute(&Out(), Attribute); }
UINTN CurrentAttribute() { return static_cast<UINTN>(Out().Mode->Attribute); }
void ShowCursor(bool Visible) { Out().EnableCursor(&Out(), Visible); }
void SetCursor(UINTN Column, UINTN Row) { Out().SetCursorPosition(&Out(), Column, Row); }

void DrawSpaces(UINTN Count) {
  const std::u16string_view Spaces = mSpaceBuffer.View();
  while (Count != 0 && !Spaces.empty()) {
    const UINTN Piece = std::min(Count, Spaces.size());
    Output(Spaces.substr(Spaces.size() - Piece));
    Count -= Piece;
  }
}

UINTN DrawTextInWidth(UINTN Column, UINTN Row, std::u16string_view Text, UINTN Width) {
  if (Column != kAtCursor) SetCursor(Column, Row);
  SetWide(false);
  UINTN Written = 0;
  UINTN Columns = 0;
  UINTN GlyphWidth = 1;
  while (true) {
    const UINTN End = std::min(Text.find_first_of(u"\xFFF0\xFFF1"), Text.size());
    Output(Text.substr(0, End));
    Written += End;
    Columns += End * GlyphWidth;
    if (End == Text.size()) break;
    GlyphWidth = Text[End] == kWideMarker ? 2 : 1;
    SetWide(GlyphWidth == 2);
    Text.remove_prefix(End + 1);
  }
  if (Columns < Width) {
    SetWide(false);
    DrawSpaces(Width - Columns);
  }
  return Written;
}

void DrawCharAt(UINTN Column, UINTN Row, CHAR16 Character) {
  DrawTextAt(Column, Row, {&Character, 1});
}

void FillArea(UINTN Left, UINTN Right, UINTN Top, UINTN Bottom, UINTN Attribute) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  QueryScreenSize(Columns, Rows);
  const UINTN SavedAttribute = CurrentAttribute();
  SetAttribute(Attribute);
  Right = std::min(Right, Columns);
  for (UINTN Row = Top; Row <= Bottom && Row < Rows && Left < Right; ++Row) {
    SetCursor(Left, Row);
    DrawSpaces(Right - Left);
  }
  SetAttribute(SavedAttribute);
  SetCursor(Left, Top);
}

UINTN GetStringWidth(std::u16string_view String) {
  UINTN Count = 0;
  UINTN GlyphWidth = 1;
  for (const CHAR16 Character : String) {
    if (Character == u'\0') break;
    if (Character == kNarrowMarker || Character == kWideMarker) {
      GlyphWidth = Character == kWideMarker ? 2 : 1;
      continue;
    }
    Count += GlyphWidth;
  }
  return Count * 2 + 2;
}

EFI_INPUT_KEY ReadKeyBlocking() {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In = *gST->ConIn;
  EFI_INPUT_KEY Key{};
  while (true) {
    const EFI_STATUS Status = In.ReadKeyStroke(&In, &Key);
    if (!EFI_ERROR(Status)) return Key;
    if (Status == EFI_NOT_READY) {
      UINTN Index = 0;
      gBS->WaitForEvent(1, &In.WaitForKey, &Index);
    }
  }
}

void ShowDialog(EFI_INPUT_KEY* Key, std::initializer_list<std::u16string_view> Lines) {
  UINTN Columns = 0;
  UINTN Rows = 0;
  if (gScreenArea.RightColumn == 0 || gScreenArea.BottomRow == 0) {
    QueryScreenSize(Columns, Rows);
    gScreenArea.RightColumn = Columns;
    gScreenArea.BottomRow = Rows;
  }
  UINTN Widest = 0;
  for (const std::u16string_view Line : Lines) Widest = std::max(Widest, GetStringWidth(Line) / 2);
  const UINTN Count = Lines.size();
  const UINTN SavedAttribute = CurrentAttribute();
  const bool WasVisible = Out().Mode->CursorVisible;
  ShowCursor(false);
  SetAttribute(Colour::PopUp);

  const EFI_SCREEN_DESCRIPTOR& Area = gScreenArea;
  const UINTN DimensionsWidth = Area.RightColumn - Area.LeftColumn;
  const UINTN Width = std::min(Widest, DimensionsWidth - 2);
  const UINTN Top =
      Area.TopRow + (Area.BottomRow - std::min(Area.BottomRow, 2 + Area.TopRow + Count)) / 2;
  const UINTN Start = Area.LeftColumn + (DimensionsWidth - Width) / 2 - 1;

  const auto Rule = [&](UINTN Row, CHAR16 LeftCorner, CHAR16 RightCorner) {
    DrawCharAt(Start + 1, Row, LeftCorner);
    for (UINTN Column = Start + 2; Column <= Start + Width; ++Column) {
      DrawCharAt(Column, Row, BOXDRAW_HORIZONTAL);
    }
    DrawCharAt(Start + Width + 1, Row, RightCorner);
  };
  Rule(Top - 1, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  UINTN Row = Top;
  for (const std::u16string_view Line : Lines) {
    if (!Line.empty() && Line[0] == u' ') {
      FillArea(Start + 2, Start + Width + 1, Row, Row, Colour::KeyHelp);
    } else {
      FillArea(Start + 1, Start + Width + 2, Row, Row, Colour::PopUp);
    }
    const UINTN TextColumns = DisplayColumns(Line);
    const UINTN Column =
        Area.LeftColumn + (DimensionsWidth - std::min(DimensionsWidth, TextColumns + 1)) / 2 + 1;
    DrawTextAt(Column, Row, Line.empty() || Line[0] != u' ' ? Line : Line.substr(1));
    DrawCharAt(Start + 1, Row, BOXDRAW_VERTICAL);
    DrawCharAt(Start + Width + 1, Row, BOXDRAW_VERTICAL);
    ++Row;
  }
  Rule(Top + Count, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
  if (Key != nullptr) *Key = ReadKeyBlocking();
  SetAttribute(SavedAttribute);
  ShowCursor(WasVisible);
}

UINTN EFIAPI ConfirmDataChange() {
  // A keystroke that is already waiting must not answer the question.
  EFI_INPUT_KEY Key{};
  gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  const auto FirstLetter = [](EFI_STRING_ID Id) {
    return static_cast<CHAR16>(DisplayString(Id)[0] | 0x20);
  };
  while (true) {
    ShowDialog(&Key, {u"", DisplayString(DisplayText::SaveChangesQuestion),
                      DisplayString(DisplayText::SaveChangesPrompt), u""});
    if (Key.ScanCode == SCAN_ESC) return BROWSER_ACTION_NONE;
    const auto Typed = static_cast<CHAR16>(Key.UnicodeChar | 0x20);
    if (Typed == FirstLetter(DisplayText::No)) return BROWSER_ACTION_DISCARD;
    if (Typed == FirstLetter(DisplayText::Yes)) return BROWSER_ACTION_SUBMIT;
  }
}
