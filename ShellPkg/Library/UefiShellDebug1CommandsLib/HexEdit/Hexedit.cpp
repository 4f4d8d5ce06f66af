// hexedit: the hex editor's command, its key loop and its drawing of the editing area.
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>

#include "../Debug1Commands.h"
#include "../Edit/EditorStrings.h"
#include "HexEditor.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {
    {u"-f", SHELL_PARAM_KIND::Flag},
    {u"-d", SHELL_PARAM_KIND::Flag},
    {u"-m", SHELL_PARAM_KIND::Flag},
};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"hexedit", kFlags);
constexpr UINTN kNoNumber = static_cast<UINTN>(-1);
constexpr UINT64 kMemoryLimit = 0xFFFFFFFF;

constexpr EditorMenuItem kMenu[] = {
    {Debug1Str::HexLabelGoToOffset, 17, HexCmdGoToOffset},
    {Debug1Str::HexLabelSave, 18, HexCmdSave},
    {Debug1Str::EditLabelExit, 19, HexCmdExit},
    {Debug1Str::HexLabelSelectStart, 20, HexCmdSelectStart},
    {Debug1Str::HexLabelSelectEnd, 21, HexCmdSelectEnd},
    {Debug1Str::HexLabelCut, 22, HexCmdCut},
    {Debug1Str::HexLabelPaste, 23, HexCmdPaste},
    {Debug1Str::HexLabelOpenFile, 24, HexCmdOpenFile},
    {Debug1Str::HexLabelOpenDisk, 25, HexCmdOpenDisk},
    {Debug1Str::HexLabelOpenMemory, 26, HexCmdOpenMemory},
};

// Tab (9) and Enter (13) are control codes too: they open a disk and memory.
constexpr EditorControlKeys kControlKeys = {
    nullptr,           nullptr, nullptr,          nullptr,          HexCmdSelectEnd,
    HexEditorShowHelp, nullptr, HexCmdGoToOffset, nullptr,          HexCmdOpenDisk,
    nullptr,           nullptr, nullptr,          HexCmdOpenMemory, nullptr,
    HexCmdOpenFile,    nullptr, HexCmdExit,       nullptr,          HexCmdSave,
    HexCmdSelectStart, nullptr, HexCmdPaste,      nullptr,          HexCmdCut,
    nullptr,           nullptr, nullptr,
};

constexpr EFI_STRING_ID kHelp[] = {61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72,
                                   73, 74, 62, 75, 62, 62, 62, 62, 62, 62, 64};

constexpr CHAR16 kDigits[] = u"0123456789ABCDEF";
// The offset column: eight digits and a blank.
constexpr UINTN kOffsetWidth = 9;
constexpr UINTN kFirstNibbleColumn = HexNibbleColumn(1, true);
constexpr UINTN kLastNibbleColumn = HexNibbleColumn(kHexLineBytes, false);

bool Selected(UINTN Offset) {
  const HexEditorState& E = gHexEditor;
  return E.SelectStart != 0 && E.SelectEnd != 0 && Offset + 1 >= E.SelectStart &&
         Offset + 1 <= E.SelectEnd;
}

// Offsets and characters are left out when only the selection changed.
void HexImageDrawLine(UINTN LineNumber, UINTN Row, const HexLine& Line) {
  const bool Whole = !gHexEditor.SelectionOnlyRedraw;
  const UINTN Normal = gHexEditor.ColorAttributes & 0x7F;
  const UINTN Inverse = EditorInverse(gHexEditor.ColorAttributes) & 0x7F;
  const UINTN Base = (LineNumber - 1) * kHexLineBytes;
  EditorSetAttribute(Normal);
  bool AnySelected = false;
  for (UINTN Byte = 0; Byte < Line.Size; ++Byte) AnySelected = AnySelected || Selected(Base + Byte);
  if (!AnySelected) {
    // One write a row: the console is slow to take many small ones.
    PoolString Text = Whole ? Formatted(u"%8X ", Base) : PoolString{};
    for (UINTN Byte = 0; Byte < kHexLineBytes; ++Byte) {
      if (Byte < Line.Size) {
        Text.Append(kDigits[Line.Buffer[Byte] >> 4]);
        Text.Append(kDigits[Line.Buffer[Byte] & 0xF]);
      } else {
        Text.Append(u"  ");
      }
      Text.Append(Byte == 7 ? u"  " : u" ");
    }
    for (UINTN Byte = 0; Whole && Byte <= kHexLineBytes; ++Byte) {
      const UINT8 Value = Byte != 0 && Byte <= Line.Size ? Line.Buffer[Byte - 1] : u' ';
      Text.Append(Value < 0x20 ? u'.' : static_cast<CHAR16>(Value));
    }
    EditorWriteAt(Whole ? 0 : kOffsetWidth, Row - 1, Text.View());
    return;
  }
  EditorWriteAt(Whole ? 0 : kOffsetWidth, Row - 1, Whole ? Formatted(u"%8X ", Base) : PoolString{});
  for (UINTN Byte = 0; Byte < kHexLineBytes; ++Byte) {
    const bool Here = Byte < Line.Size && Selected(Base + Byte);
    EditorSetAttribute(Here ? Inverse : Normal);
    CHAR16 Cell[2] = {u' ', u' '};
    if (Byte < Line.Size) {
      Cell[0] = kDigits[Line.Buffer[Byte] >> 4];
      Cell[1] = kDigits[Line.Buffer[Byte] & 0xF];
    }
    EditorWrite({Cell, 2});
    // The blanks between two selected bytes join them into one band.
    const bool Band = Here && Byte + 1 < Line.Size && Selected(Base + Byte + 1);
    EditorSetAttribute(Band ? Inverse : Normal);
    EditorWrite(Byte == 7 ? u"  " : u" ");
  }
  EditorSetAttribute(Normal);
  if (!Whole) return;
  CHAR16 Text[kHexLineBytes + 1];
  Text[0] = u' ';
  for (UINTN Byte = 0; Byte < kHexLineBytes; ++Byte) {
    const UINT8 Value = Byte < Line.Size ? Line.Buffer[Byte] : u' ';
    Text[Byte + 1] = Value < 0x20 ? u'.' : Value;
  }
  EditorWrite({Text, kHexLineBytes + 1});
}

void PlaceCursor() {
  EditorOut()->SetCursorPosition(EditorOut(), gHexImage.DisplayPosition.Column - 1,
                                 gHexImage.DisplayPosition.Row - 1);
}

// The line of a 1-based place; 0 for none.
UINTN LineOf(UINTN Place) { return Place == 0 ? 0 : (Place - 1) / kHexLineBytes + 1; }

// The line shown on screen row Row, counted from the cursor's line.
const HexLine* LineOnRow(UINTN Row) {
  const HexBufferImage& B = gHexImage;
  return HexImageLineAt(static_cast<INTN>(B.LowVisibleRow + Row - 2) -
                        static_cast<INTN>(B.BufferPosition.Row));
}

// The byte column (from 1) and nibble under screen column Column (10 to 57). On a blank Byte is
// 0 and Following is the byte after it.
struct HexCell {
  UINTN Byte;
  bool High;
  UINTN Following;
};
HexCell HexColumnToByte(UINTN Column) {
  constexpr UINTN kMiddleBlank = HexNibbleColumn(8, false) + 2;
  if (Column == kMiddleBlank) return {0, false, 9};
  const UINTN Index = Column - (Column > kMiddleBlank ? 11 : 10);
  if (Index % 3 == 2) return {0, false, Index / 3 + 2};
  return {Index / 3 + 1, Index % 3 == 0, Index / 3 + 1};
}

// Whether the cell lies in the band of the selection, from the high digit of its first byte on
// the row to the low digit of its last.
bool HexCellSelected(HexPosition Cell) {
  const HexEditorState& E = gHexEditor;
  if (E.SelectStart == 0 || E.SelectEnd == 0) return false;
  const UINTN First = (gHexImage.LowVisibleRow + Cell.Row - 3) * kHexLineBytes + 1;
  const UINTN From = E.SelectStart > First ? E.SelectStart : First;
  const UINTN To =
      E.SelectEnd < First + kHexLineBytes - 1 ? E.SelectEnd : First + kHexLineBytes - 1;
  return From <= To && Cell.Column >= HexNibbleColumn(From - First + 1, true) &&
         Cell.Column <= HexNibbleColumn(To - First + 1, false);
}

// Draws a mouse cell with the digit under it, or a blank: the pointer in the colours that stand
// out from what is around it, a cell it left in those of the band or of the text.
void DrawMouseCell(HexPosition Cell, bool Pointer) {
  const UINTN Normal = gHexEditor.ColorAttributes;
  const HexCell At = HexColumnToByte(Cell.Column);
  const HexLine* const Line = LineOnRow(Cell.Row);
  CHAR16 Digit = u' ';
  if (At.Byte != 0 && Line != nullptr && At.Byte <= Line->Size) {
    const UINT8 Value = Line->Buffer[At.Byte - 1];
    Digit = kDigits[At.High ? Value >> 4 : Value & 0xF];
  }
  const bool Inverse = HexCellSelected(Cell) != Pointer;
  EditorSetAttribute(Inverse ? EditorInverse(Normal) & 0x7F : Normal);
  EditorWriteAt(Cell.Column - 1, Cell.Row - 1, {&Digit, 1});
}

void HexImageDrawMouse() {
  const HexBufferImage& B = gHexImage;
  HexEditorState& E = gHexEditor;
  if (gEditorScreen.Pointer == nullptr || !E.MouseRedraw) return;
  E.MouseRedraw = false;
  if (B.MousePosition == gHexBackup.MousePosition && E.SelectionOnlyRedraw) return;
  DrawMouseCell(gHexBackup.MousePosition, false);
  DrawMouseCell(B.MousePosition, true);
  EditorSetAttribute(E.ColorAttributes);
}

// The screen rows to draw: all of them, or, when only the selection changed, those of the old
// and the new selection.
void RowsToDraw(UINTN& First, UINTN& Last) {
  const HexEditorState& E = gHexEditor;
  const HexBufferSnapshot& S = gHexBackup;
  const UINTN Low = gHexImage.LowVisibleRow;
  First = 2;
  Last = gEditorScreen.Rows - 1;
  if (!E.SelectionOnlyRedraw || E.SelectStart == 0 || E.SelectEnd == 0 || Low != S.LowVisibleRow) {
    return;
  }
  const UINTN Start =
      LineOf(S.SelectStart != 0 && S.SelectStart < E.SelectStart ? S.SelectStart : E.SelectStart);
  const UINTN End = LineOf(S.SelectEnd > E.SelectEnd ? S.SelectEnd : E.SelectEnd);
  if (Start > Low) First = Start - Low + 2;
  if (End < Low + Last - 2) Last = End >= Low ? End - Low + 2 : 1;
}

}  // namespace

void HexImageDraw() {
  const HexBufferImage& B = gHexImage;
  HexEditorState& E = gHexEditor;
  const bool SameView = B.LowVisibleRow == gHexBackup.LowVisibleRow;
  if (!E.First && !E.FullRedraw && !E.RowRedraw && SameView) {
    HexImageDrawMouse();
    PlaceCursor();
    return;
  }
  EditorOut()->EnableCursor(EditorOut(), false);
  if (E.RowRedraw && !E.FullRedraw && !E.First && SameView) {
    if (B.CurrentLine != nullptr) {
      HexImageDrawLine(B.BufferPosition.Row, B.DisplayPosition.Row, *B.CurrentLine);
    }
  } else {
    UINTN First = 0, Last = 0;
    RowsToDraw(First, Last);
    const HexLine* Line = LineOnRow(First);
    for (UINTN Row = First; Row <= Last; ++Row) {
      if (Line != nullptr) {
        HexImageDrawLine(B.LowVisibleRow + Row - 2, Row, *Line);
        Line = Line->Next;
      } else {
        EditorSetAttribute(E.ColorAttributes);
        EditorBlankRow(Row, gEditorScreen.Columns, gEditorScreen.Rows);
      }
    }
  }
  EditorSetAttribute(E.ColorAttributes);
  HexImageDrawMouse();
  PlaceCursor();
  E.FullRedraw = E.RowRedraw = false;
  EditorOut()->EnableCursor(EditorOut(), true);
}

void HexEditorRedrawTitle() {
  const HexBufferImage& B = gHexImage;
  const CHAR16* Name = nullptr;
  if (B.BufferType == HexSourceKind::File) Name = B.File.FileName.CStr();
  if (B.BufferType == HexSourceKind::Disk) Name = B.Disk.Name.CStr();
  TitleBarDraw(Name, static_cast<UINT32>(B.BufferType), B.File.ReadOnly, B.Modified,
               gEditorScreen.Columns, gEditorScreen.Rows, B.Disk.Offset, B.Disk.Size);
}

EFI_STATUS HexEditorShowHelp() {
  EditorShowHelp(kHelp);
  PlaceCursor();
  gHexEditor.FullRedraw = true;
  HexImageDraw();
  return EFI_SUCCESS;
}

namespace {

bool SourceChanged() {
  const HexBufferImage& B = gHexImage;
  const HexBufferSnapshot& S = gHexBackup;
  switch (B.BufferType) {
    case HexSourceKind::File:
      return B.File.FileName != S.FileName.View();
    case HexSourceKind::Disk:
      return B.Disk.Offset != S.DiskOffset || B.Disk.Size != S.DiskSize ||
             B.Disk.Name != S.DiskName.View();
    case HexSourceKind::Memory:
      return B.Mem.Offset != S.MemOffset || B.Mem.Size != S.MemSize;
    default:
      return false;
  }
}

void HexEditorRedraw() {
  const HexBufferImage& B = gHexImage;
  const HexBufferSnapshot& S = gHexBackup;
  gBS->Stall(50);
  if (gHexEditor.First || SourceChanged() || B.File.ReadOnly != S.ReadOnly ||
      B.BufferType != S.BufferType || B.Modified != S.Modified) {
    HexEditorRedrawTitle();
    HexImageDraw();
  }
  StatusBarDraw(gEditorScreen.Rows, gEditorScreen.Columns, kNoNumber, kNoNumber, false);
  HexImageDraw();
  if (gHexEditor.First) {
    gHexEditor.FullRedraw = true;
    HexImageDraw();
  }
  gHexEditor.First = false;
}

// One way redraws go: the cursor's row when the line is the last one, else every row.
void RedrawAfterChange(bool RowOnly) {
  (RowOnly ? gHexEditor.RowRedraw : gHexEditor.FullRedraw) = true;
  gHexImage.Modified = true;
}

EFI_STATUS TypeDigit(UINT8 Value) {
  HexBufferImage& B = gHexImage;
  HexLine& Line = *B.CurrentLine;
  const UINTN Row = B.BufferPosition.Row;
  const UINTN Column = B.BufferPosition.Column;
  gHexEditor.RowRedraw = true;
  B.Modified = true;
  if (Column > Line.Size) {
    Line.Buffer[Line.Size++] = Value;
    HexImageMoveCursor(Row, Column, false);
    if (Line.Size == kHexLineBytes && Line.Next == nullptr && HexImageAddLine() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    return EFI_SUCCESS;
  }
  // The old low digit moves up and the new one comes in at the bottom.
  Line.Buffer[Column - 1] = static_cast<UINT8>(Line.Buffer[Column - 1] * 16 + Value);
  if (B.HighBits) {
    HexImageMoveCursor(Row, Column, false);
  } else if (Column < kHexLineBytes) {
    HexImageMoveCursor(Row, Column + 1, true);
  } else {
    if (Line.Next == nullptr && HexImageAddLine() == nullptr) return EFI_OUT_OF_RESOURCES;
    gHexEditor.FullRedraw = true;
    HexImageMoveCursor(Row + 1, 1, true);
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleCharacter(CHAR16 Character) {
  const HexBufferImage& B = gHexImage;
  const UINTN Row = B.BufferPosition.Row;
  const UINTN Column = B.BufferPosition.Column;
  if (Character == CHAR_NULL || Character == CHAR_TAB || Character == CHAR_LINEFEED ||
      Character == CHAR_CARRIAGE_RETURN) {
    return EFI_SUCCESS;
  }
  if (Character == CHAR_BACKSPACE) {
    if (Row == 1 && Column == 1) return EFI_SUCCESS;
    const bool RowOnly = B.CurrentLine->Next == nullptr && Column > 1;
    HexImageDeleteBytes(HexImageCursorOffset() - 1, 1, nullptr);
    RedrawAfterChange(RowOnly);
    return EFI_SUCCESS;
  }
  if (ShellLibIsHexChar(Character)) {
    const UINT8 Value =
        static_cast<UINT8>(Character <= u'9' ? Character - u'0' : (Character | 0x20) - u'a' + 10);
    return TypeDigit(Value);
  }
  if (Character >= 0x20 && Character <= 0x7F) return EFI_SUCCESS;
  return StatusBarPost(u"Unknown Command");
}

// A column beyond the line's bytes becomes the place after them.
void MoveToLine(UINTN Row, const HexLine* Line) {
  const HexBufferImage& B = gHexImage;
  if (Line != nullptr && B.BufferPosition.Column > Line->Size) {
    HexImageMoveCursor(Row, Line->Size + 1, true);
  } else {
    HexImageMoveCursor(Row, B.BufferPosition.Column, B.HighBits);
  }
}

// Right steps to the next byte, from a line's last byte to the next line's first.
void MoveRight(UINTN Row, UINTN Column, const HexLine& Line) {
  gHexEditor.FullRedraw = gHexEditor.RowRedraw = false;
  if (Column > Line.Size) return;
  if (Column < kHexLineBytes) {
    HexImageMoveCursor(Row, Column + 1, true);
  } else if (Line.Next != nullptr) {
    HexImageMoveCursor(Row + 1, 1, true);
  }
}

// Left steps to the byte before, from a line's first byte to the last of the line above.
void MoveLeft(UINTN Row, UINTN Column, const HexLine& Line) {
  gHexEditor.FullRedraw = gHexEditor.RowRedraw = false;
  if (Column > 1) {
    HexImageMoveCursor(Row, Column - 1, true);
  } else if (Line.Previous != nullptr) {
    HexImageMoveCursor(Row - 1, Line.Previous->Size, true);
  }
}

// End goes to the low digit of a full line's last byte, else to the place after the bytes.
void MoveToEnd(UINTN Row, const HexLine& Line) {
  if (Line.Size == kHexLineBytes) {
    HexImageMoveCursor(Row, kHexLineBytes, false);
  } else {
    HexImageMoveCursor(Row, Line.Size + 1, true);
  }
  gHexEditor.MouseRedraw = true;
}

UINTN PageRows() { return gEditorScreen.Rows - 2; }

void PageUp(UINTN Row, UINTN Column) {
  const UINTN Page = PageRows();
  const UINTN Gap = Row <= Page ? Row - 1 : Page;
  HexImageMoveCursor(Row - Gap, Column, gHexImage.HighBits);
}

void PageDown(UINTN Row) {
  const UINTN Page = PageRows();
  const UINTN Gap = gHexImage.NumLines < Row + Page ? gHexImage.NumLines - Row : Page;
  MoveToLine(Row + Gap, HexImageLineAt(static_cast<INTN>(Gap)));
}

EFI_STATUS HexImageHandleKey(const EFI_INPUT_KEY& Key) {
  HexBufferImage& B = gHexImage;
  const UINTN Row = B.BufferPosition.Row;
  const UINTN Column = B.BufferPosition.Column;
  const HexLine& Line = *B.CurrentLine;
  switch (Key.ScanCode) {
    case SCAN_NULL:
      return HandleCharacter(Key.UnicodeChar);
    case SCAN_UP:
      if (Line.Previous != nullptr) HexImageMoveCursor(Row - 1, Column, B.HighBits);
      break;
    case SCAN_DOWN:
      if (Line.Next != nullptr) MoveToLine(Row + 1, Line.Next);
      break;
    case SCAN_RIGHT:
      MoveRight(Row, Column, Line);
      break;
    case SCAN_LEFT:
      MoveLeft(Row, Column, Line);
      break;
    case SCAN_HOME:
      HexImageMoveCursor(Row, 1, true);
      break;
    case SCAN_END:
      MoveToEnd(Row, Line);
      break;
    case SCAN_INSERT:
      return StatusBarPost(u"Unknown Command");
    case SCAN_DELETE:
      if (Column <= Line.Size) {
        const bool RowOnly = Line.Next == nullptr;
        HexImageDeleteBytes(HexImageCursorOffset(), 1, nullptr);
        RedrawAfterChange(RowOnly);
      }
      break;
    case SCAN_PAGE_UP:
      PageUp(Row, Column);
      break;
    case SCAN_PAGE_DOWN:
      PageDown(Row);
      break;
    default:
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HandleKey(const EFI_KEY_DATA& Key) {
  gHexEditor.MouseRedraw = true;
  StatusBarSetRefresh();
  if (MainMenuRunControlKey(Key.Key.UnicodeChar, Key.KeyState.KeyShiftState) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  if (EditorHasModifier(Key.KeyState.KeyShiftState)) {
    gHexEditor.MouseRedraw = false;
    return StatusBarPost(u"Unknown Command");
  }
  if (Key.Key.ScanCode <= SCAN_PAGE_DOWN) return HexImageHandleKey(Key.Key);
  if (Key.Key.ScanCode >= SCAN_F1 && Key.Key.ScanCode <= SCAN_F12) {
    return MainMenuRunFunctionKey(Key.Key.ScanCode);
  }
  gHexEditor.MouseRedraw = false;
  return StatusBarPost(u"Unknown Command");
}

// A disk or memory buffer is written back with the length it was read with.
void CheckLength(bool& Warned) {
  const HexBufferImage& B = gHexImage;
  if (B.BufferType != gHexBackup.BufferType) {
    Warned = false;
    return;
  }
  UINTN Expected = 0;
  if (B.BufferType == HexSourceKind::Disk) {
    Expected = B.Disk.Size * B.Disk.BlockSize;
  } else if (B.BufferType == HexSourceKind::Memory) {
    Expected = B.Mem.Size;
  } else {
    return;
  }
  const bool Differs = HexImageTotalSize() != Expected;
  if (!Warned && Differs) StatusBarPost(u"Disk/Mem Buffer Length should not be changed");
  Warned = Differs;
}

// What the mouse did in the steps before: the press that a drag starts from.
struct MouseDrag {
  bool WasDown = false;
  HexPosition PressedAt{};
  bool FirstStepToCome = false;
  bool Selecting = false;
};

// Puts the cursor on the byte under the mouse (a blank belongs to the byte after it). Beyond a
// line's bytes, a press takes the place after them and a drag the last byte before it.
void MoveCursorToMouse(bool Dragging) {
  HexBufferImage& B = gHexImage;
  const HexCell Cell = HexColumnToByte(B.MousePosition.Column);
  UINTN Column = Cell.Byte != 0 ? Cell.Byte : Cell.Following;
  bool High = Cell.Byte == 0 || Cell.High;
  UINTN Row = B.LowVisibleRow + B.MousePosition.Row - 2;
  if (Row > B.NumLines) {
    Row = B.NumLines;
    High = true;
  }
  const HexLine* const Line =
      HexImageLineAt(static_cast<INTN>(Row) - static_cast<INTN>(B.BufferPosition.Row));
  if (Line != nullptr && Column > Line->Size) {
    High = !Dragging;
    if (!Dragging) {
      Column = Line->Size + 1;
    } else if (Line->Size != 0) {
      Column = Line->Size;
    } else if (Row > 1) {
      --Row;
      Column = kHexLineBytes;
    } else {
      Column = 1;
    }
  }
  HexImageMoveCursor(Row, Column, High);
  B.MousePosition = B.DisplayPosition;
}

// A drag selects from the byte it was pressed on to the byte it is on; a drag that ends before
// its start selects nothing.
void TrackSelection(MouseDrag& Drag, const EditorMouseStep& Step) {
  HexEditorState& E = gHexEditor;
  const UINTN Here = HexImageCursorOffset() + 1;
  if (Step.LeftButton && !Drag.WasDown) {
    Drag.PressedAt = gHexImage.BufferPosition;
    Drag.FirstStepToCome = true;
  } else if (Step.LeftButton && Drag.FirstStepToCome) {
    if (Step.Moved) {
      E.SelectStart = (Drag.PressedAt.Row - 1) * kHexLineBytes + Drag.PressedAt.Column;
      E.SelectEnd = 0;
      Drag.Selecting = true;
      Drag.FirstStepToCome = false;
    }
  } else if (Step.LeftButton && Drag.Selecting) {
    E.SelectEnd = Here < E.SelectStart ? 0 : Here;
  } else if (!Step.LeftButton) {
    if (Drag.Selecting) {
      if (HexImageTotalSize() == 0) E.SelectStart = 0;
      E.SelectEnd = Here < E.SelectStart ? 0 : Here;
      if (E.SelectEnd == 0) E.SelectStart = 0;
    }
    Drag.Selecting = Drag.FirstStepToCome = false;
  }
  Drag.WasDown = Step.LeftButton;
}

void HandleMouse(MouseDrag& Drag) {
  HexBufferImage& B = gHexImage;
  HexEditorState& E = gHexEditor;
  EditorMouseStep Step{};
  if (!EditorReadMouse(Step)) return;
  if (Step.Moved) {
    B.MousePosition.Column = EditorMouseMove(B.MousePosition.Column, Step.Columns,
                                             kFirstNibbleColumn, kLastNibbleColumn);
    B.MousePosition.Row =
        EditorMouseMove(B.MousePosition.Row, Step.Rows, 2, gEditorScreen.Rows - 1);
  }
  if (Step.LeftButton) MoveCursorToMouse(Drag.WasDown);
  const UINTN OldStart = E.SelectStart;
  const UINTN OldEnd = E.SelectEnd;
  TrackSelection(Drag, Step);
  if (E.SelectStart != OldStart || E.SelectEnd != OldEnd) {
    const bool SameLines =
        LineOf(OldStart) == LineOf(E.SelectStart) && LineOf(OldEnd) == LineOf(E.SelectEnd);
    (SameLines ? E.RowRedraw : E.FullRedraw) = true;
  }
  E.SelectionOnlyRedraw = true;
  E.MouseRedraw = true;
}

EFI_STATUS KeyLoop() {
  EFI_STATUS Status = EFI_SUCCESS;
  bool Warned = false;
  MouseDrag Drag;
  do {
    gHexEditor.SelectionOnlyRedraw = false;
    HexImageSnapshot();
    EditorWaitInput();
    HandleMouse(Drag);
    Status = EFI_SUCCESS;
    EFI_KEY_DATA Key{};
    if (EditorPollKey(Key)) {
      // A key may change any byte, so the screen is drawn as a whole.
      gHexEditor.SelectionOnlyRedraw = false;
      Status = HandleKey(Key);
      if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusBarMessage()[0] == 0) {
        StatusBarPost(u"Disk Error. Try Again");
      }
      CheckLength(Warned);
    }
    HexEditorRedraw();
  } while (Status != EFI_OUT_OF_RESOURCES && !gHexEditor.Exit);
  return Status;
}

EFI_STATUS SetUp(EditorSavedConsole& Saved) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = EditorOut();
  gHexEditor = HexEditorState{};
  gHexEditor.ColorAttributes = static_cast<UINTN>(Out->Mode->Attribute) & 0x7F;
  RETURN_IF_ERROR(EditorFrameStart(
      Saved, u"UEFI HEXEDIT", kMenu, kControlKeys,
      {Debug1Str::HexTitleBarInit, Debug1Str::HexMenuInit, Debug1Str::HexStatusBarInit}));
  gHexImage = HexBufferImage{};
  gHexBackup = HexBufferSnapshot{};
  void* CpuIo = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&EFI_CPU_IO2_PROTOCOL::kGuid, nullptr, &CpuIo))) {
    Debug1Print(Debug1Str::HexBufferInit);
    return EFI_LOAD_ERROR;
  }
  gHexImage.Mem.CpuIo = static_cast<EFI_CPU_IO2_PROTOCOL*>(CpuIo);
  Out->ClearScreen(Out);
  Out->EnableCursor(Out, true);
  gHexEditor.First = true;
  HexImageSnapshot();
  return EFI_SUCCESS;
}

void TearDown(const EditorSavedConsole& Saved) {
  TitleBarFree();
  MainMenuFree();
  StatusBarFree();
  InputBarFree();
  HexImageDropLines();
  gHexImage = HexBufferImage{};
  gHexBackup = HexBufferSnapshot{};
  gHexEditor.ClipBoard.Reset();
  EditorFrameRestoreConsole(Saved);
}

struct Request {
  HexSourceKind Kind = HexSourceKind::None;
  const CHAR16* Name = nullptr;
  PoolString DefaultName;
  UINTN FirstBlock = 0;
  UINTN Blocks = 0;
  UINTN Address = 0;
  UINTN Size = 0;
};

SHELL_STATUS Run(Request& Asked) {
  EditorSavedConsole Saved{};
  EFI_STATUS Status = SetUp(Saved);
  if (EFI_ERROR(Status)) {
    EditorOut()->ClearScreen(EditorOut());
    EditorOut()->EnableCursor(EditorOut(), true);
    Debug1Print(Debug1Str::HexInitFailed);
    TearDown(Saved);
    Debug1Print(Debug1Str::HexUnknownError);
    return SHELL_UNSUPPORTED;
  }
  gHexImage.BufferType = Asked.Kind;
  const CHAR16* const Name = Asked.Name != nullptr ? Asked.Name : u"";
  if (Asked.Kind == HexSourceKind::Memory) {
    Status = MemImageLoad(Asked.Address, Asked.Size, false);
  } else if (Asked.Kind == HexSourceKind::Disk) {
    Status = DiskImageLoad(Name, Asked.FirstBlock, Asked.Blocks, false);
  } else {
    Status = FileImageLoad(Name, false);
  }
  if (EFI_ERROR(Status)) gHexImage.BufferType = Asked.Kind;
  if (!EFI_ERROR(Status)) {
    HexEditorRedraw();
    Status = KeyLoop();
  }
  PoolString Message;
  if (Status != EFI_OUT_OF_RESOURCES) Message = PoolString::CopyOf(StatusBarMessage());
  TearDown(Saved);
  if (!EFI_ERROR(Status)) return SHELL_SUCCESS;
  if (Status == EFI_OUT_OF_RESOURCES) {
    Debug1Print(Debug1Str::NoMemory, u"hexedit");
  } else if (Message && !Message.IsEmpty()) {
    // The status bar's text has no line end of its own; the prompt must not overwrite it.
    ShellLibWriteText(Formatted(u"%s\r\n", Message.CStr()));
  } else {
    Debug1Print(Debug1Str::HexUnknownError);
  }
  return SHELL_UNSUPPORTED;
}

// Reads the command line, one check after another; prints each fault it finds. A failed
// argument count chooses no source, so the checks after it still run.
class RequestReader {
 public:
  RequestReader(const ShellParamPackage& Params, Request& Asked)
      : Params(Params), Asked(Asked), Count(Params.PositionalCount()) {}

  SHELL_STATUS Read() {
    if (Params.HasFlag(u"-d") && CountIs(4)) ReadDisk();
    if (Params.HasFlag(u"-f") && Asked.Kind == HexSourceKind::None && CountIs(2)) {
      TakeFile(Params.Positional(1));
    }
    if (Params.HasFlag(u"-m") && Asked.Kind == HexSourceKind::None && CountIs(3)) ReadMemory();
    // A name after -f has been judged already: its fault is told once.
    if (Asked.Kind == HexSourceKind::None && Count > 1 && !Params.HasFlag(u"-f")) {
      if (Count > 2) {
        Fail(Debug1Str::TooMany);
      } else {
        TakeFile(Params.Positional(1));
      }
    } else if (Asked.Kind == HexSourceKind::None && Result == SHELL_SUCCESS) {
      const SHELL_STATUS Status = TakeNewFile();
      if (Status != SHELL_SUCCESS) return Status;
    }
    if (Result == SHELL_SUCCESS && Asked.Kind == HexSourceKind::None) Fail(Debug1Str::TooFew);
    if (Result == SHELL_SUCCESS && Asked.Kind == HexSourceKind::File &&
        ShellLibGetCurDir(nullptr) == nullptr) {
      Fail(Debug1Str::NoCurrentDirectory);
    }
    return Result;
  }

 private:
  void Fail(EFI_STRING_ID Id, const CHAR16* Text = nullptr) {
    if (Text != nullptr) {
      Debug1Print(Id, u"hexedit", Text);
    } else {
      Debug1Print(Id, u"hexedit");
    }
    Result = SHELL_INVALID_PARAMETER;
  }

  bool CountIs(UINTN Wanted) {
    if (Count < Wanted) Fail(Debug1Str::TooFew);
    if (Count > Wanted) Fail(Debug1Str::TooMany);
    return Count == Wanted;
  }

  void TakeFile(const CHAR16* File) {
    if (!EditorNameIsValid(File)) {
      Fail(Debug1Str::InvalidArgument, File);
    } else {
      Asked.Kind = HexSourceKind::File;
      Asked.Name = File;
    }
  }

  void ReadDisk() {
    Asked.Kind = HexSourceKind::Disk;
    Asked.Name = Params.Positional(1);
    Asked.FirstBlock = ShellLibTextToUintn(Params.Positional(2));
    Asked.Blocks = ShellLibTextToUintn(Params.Positional(3));
    if (Asked.FirstBlock == kNoNumber || Asked.Blocks == kNoNumber) {
      Fail(Debug1Str::MissingArgument, u"-d");
    }
  }

  void ReadMemory() {
    Asked.Kind = HexSourceKind::Memory;
    const CHAR16* const AddressText = Params.Positional(1);
    const CHAR16* const SizeText = Params.Positional(2);
    Asked.Address = ShellLibTextToUintn(AddressText);
    Asked.Size = ShellLibTextToUintn(SizeText);
    // The editor reaches the first 4 GiB only; an address is never cut to fit.
    if (Asked.Address == kNoNumber || Asked.Address > kMemoryLimit) {
      Fail(Debug1Str::InvalidArgument, AddressText);
    } else if (Asked.Size == kNoNumber) {
      Fail(Debug1Str::InvalidArgument, SizeText);
    } else if (Asked.Size > kMemoryLimit - Asked.Address + 1) {
      Fail(Debug1Str::InvalidArgument, AddressText);
    }
  }

  // With nothing named, a new file of the current directory is edited.
  SHELL_STATUS TakeNewFile() {
    if (ShellLibShell()->GetCurDir(nullptr) == nullptr) {
      Debug1Print(Debug1Str::NoCurrentDirectory, u"hexedit");
      return SHELL_NOT_FOUND;
    }
    Asked.DefaultName = EditorNewFileName(u"bin");
    if (!Asked.DefaultName) return SHELL_OUT_OF_RESOURCES;
    Asked.Kind = HexSourceKind::File;
    Asked.Name = Asked.DefaultName.CStr();
    return SHELL_SUCCESS;
  }

  const ShellParamPackage& Params;
  Request& Asked;
  const UINTN Count;
  SHELL_STATUS Result = SHELL_SUCCESS;
};

SHELL_STATUS ReadRequest(const ShellParamPackage& Params, Request& Asked) {
  return RequestReader(Params, Asked).Read();
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdHexedit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    Request Asked;
    const SHELL_STATUS Status = ReadRequest(Params, Asked);
    if (Status != SHELL_SUCCESS) return Status;
    return Run(Asked);
  });
}
