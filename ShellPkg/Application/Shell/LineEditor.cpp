// The prompt's line editor.
#include "LineEditor.h"

#include <Library/UefiLib.h>

LineEditor* gShellLineEditor;

namespace {

constexpr CHAR16 kBackspace = 0x08;
constexpr CHAR16 kCarriageReturn = 0x0D;
constexpr CHAR16 kLineFeed = 0x0A;
constexpr CHAR16 kTab = 0x09;

EFI_STATUS WaitKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In, EFI_INPUT_KEY& Key) {
  for (;;) {
    const EFI_STATUS Status = In.ReadKeyStroke(&In, &Key);
    if (Status != EFI_NOT_READY) return Status;
    UINTN Index = 0;
    RETURN_IF_ERROR(gBS->WaitForEvent(1, &In.WaitForKey, &Index));
  }
}

}  // namespace

// Where the line starts on the screen, and how the text after the cursor is redrawn.
struct LineEditor::Screen {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out;
  INT32 StartColumn;
  INT32 StartRow;
  UINTN Columns;

  void MoveTo(UINTN Position) const {
    const UINTN Cell = static_cast<UINTN>(StartColumn) + Position;
    Out.SetCursorPosition(&Out, Cell % Columns, static_cast<UINTN>(StartRow) + Cell / Columns);
  }

  // Draws Line from Position on, blanks Erased cells after it, and leaves the cursor at Cursor.
  void Redraw(const PoolString& Line, UINTN Position, UINTN Erased, UINTN Cursor) {
    MoveTo(Position);
    PoolString Tail = PoolString::CopyOf(Line.View().substr(Position));
    if (Tail) {
      for (UINTN Index = 0; Index < Erased; ++Index) Tail.Append(u' ');
      Out.OutputString(&Out, Tail.Get());
    }
    // Writing into the last row scrolls the screen, which moves the start up.
    const UINTN End = static_cast<UINTN>(StartColumn) + Line.Length() + Erased;
    const INT32 Rows = static_cast<INT32>(End / Columns);
    if (Out.Mode->CursorRow < StartRow + Rows) StartRow = Out.Mode->CursorRow - Rows;
    MoveTo(Cursor);
  }
};

EFI_STATUS LineEditor::ReadLine(EFI_SIMPLE_TEXT_INPUT_PROTOCOL& In,
                                EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out, UINTN MaxLength,
                                PoolString& Line) {
  UINTN Columns = 80;
  UINTN Rows = 25;
  Out.QueryMode(&Out, static_cast<UINTN>(Out.Mode->Mode), &Columns, &Rows);
  Screen View{Out, Out.Mode->CursorColumn, Out.Mode->CursorRow, Columns == 0 ? 80 : Columns};
  RETURN_IF_ERROR(Line.Assign({}));
  UINTN Cursor = 0;
  UINTN Recalled = mHistory.size();
  bool Insert = InsertMode;

  for (;;) {
    EFI_INPUT_KEY Key{};
    RETURN_IF_ERROR(WaitKey(In, Key));
    const UINTN OldLength = Line.Length();
    const UINTN From = Cursor;
    if (Key.UnicodeChar == kCarriageReturn || Key.UnicodeChar == kLineFeed) break;
    switch (Key.ScanCode) {
      case SCAN_LEFT:
        if (Cursor > 0) --Cursor;
        View.MoveTo(Cursor);
        continue;
      case SCAN_RIGHT:
        if (Cursor < Line.Length()) ++Cursor;
        View.MoveTo(Cursor);
        continue;
      case SCAN_HOME:
        View.MoveTo(Cursor = 0);
        continue;
      case SCAN_END:
        View.MoveTo(Cursor = Line.Length());
        continue;
      case SCAN_INSERT:
        Insert = !Insert;
        continue;
      case SCAN_DELETE:
        if (Cursor < Line.Length()) Line.Erase(Cursor, 1);
        View.Redraw(Line, Cursor, OldLength - Line.Length(), Cursor);
        continue;
      case SCAN_ESC:
        Line.Erase(0);
        View.Redraw(Line, 0, OldLength, Cursor = 0);
        continue;
      case SCAN_UP:
      case SCAN_DOWN: {
        if (mHistory.empty()) continue;
        const UINTN Count = mHistory.size();
        Recalled =
            Key.ScanCode == SCAN_UP ? (Recalled + Count - 1) % Count : (Recalled + 1) % Count;
        RETURN_IF_ERROR(Line.Assign(
            mHistory[Recalled].View().substr(0, std::min(mHistory[Recalled].Length(), MaxLength))));
        Cursor = Line.Length();
        View.Redraw(Line, 0, OldLength > Line.Length() ? OldLength - Line.Length() : 0, Cursor);
        continue;
      }
      default:
        break;
    }
    if (Key.UnicodeChar == kBackspace) {
      if (Cursor == 0) continue;
      Line.Erase(--Cursor, 1);
      View.Redraw(Line, Cursor, 1, Cursor);
      continue;
    }
    // Tab, and keys without a character, have nothing to add yet.
    if (Key.UnicodeChar < u' ' || Key.UnicodeChar == kTab) continue;
    if (Insert || Cursor == Line.Length()) {
      if (Line.Length() >= MaxLength) continue;
      RETURN_IF_ERROR(Line.Insert(Cursor, {&Key.UnicodeChar, 1}));
    } else {
      RETURN_IF_ERROR(Line.Replace(Cursor, 1, {&Key.UnicodeChar, 1}));
    }
    ++Cursor;
    View.Redraw(Line, From, 0, Cursor);
  }

  View.MoveTo(Line.Length());
  Out.OutputString(&Out, u"\r\n");
  if (!Line.IsEmpty()) {
    PoolString Kept = PoolString::CopyOf(Line);
    if (Kept) mHistory.Append(std::move(Kept));
  }
  return EFI_SUCCESS;
}
