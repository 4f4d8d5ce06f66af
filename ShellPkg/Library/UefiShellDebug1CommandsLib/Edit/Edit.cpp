// edit: the text editor's command, its key loop and its drawing of the editing area.
#include <Library/AllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>

#include "../Debug1Commands.h"
#include "EditorStrings.h"
#include "TextEditor.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"edit");

constexpr EditorMenuItem kMenu[] = {
    {Debug1Str::EditLabelGoToLine, 17, TextCmdGoToLine},
    {Debug1Str::EditLabelSave, 18, TextCmdSave},
    {Debug1Str::EditLabelExit, 19, TextCmdExit},
    {Debug1Str::EditLabelSearch, 20, TextCmdSearch},
    {Debug1Str::EditLabelReplace, 21, TextCmdReplace},
    {Debug1Str::EditLabelCutLine, 22, TextCmdCutLine},
    {Debug1Str::EditLabelPasteLine, 23, TextCmdPasteLine},
    {Debug1Str::EditLabelOpen, 24, TextCmdOpen},
    {Debug1Str::EditLabelFileType, 25, TextCmdFileType},
    // Rows run by position: F10 reaches this one.
    {Debug1Str::EditLabelFileType, 27, TextCmdFileType},
};

constexpr EditorControlKeys kControlKeys = {
    nullptr,        nullptr,         nullptr,         nullptr,          nullptr, TextEditorShowHelp,
    TextCmdSearch,  TextCmdGoToLine, nullptr,         nullptr,          nullptr, TextCmdCutLine,
    nullptr,        nullptr,         nullptr,         TextCmdOpen,      nullptr, TextCmdExit,
    TextCmdReplace, TextCmdSave,     TextCmdFileType, TextCmdPasteLine, nullptr, nullptr,
    nullptr,        nullptr,         nullptr,         nullptr,
};

constexpr EFI_STRING_ID kHelp[] = {28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                   40, 29, 41, 29, 29, 29, 29, 29, 29, 29, 31};

UINTN mColorAttributes;

// A character that the console would act on is shown as a dot.
CHAR16 Shown(CHAR16 Character) { return Character < 0x20 ? u'.' : Character; }

void FileBufferDrawLine(const TextLine& Line, UINTN Row) {
  const FileBufferState& B = gFileBuffer;
  const UINTN Columns = gEditorScreen.Columns;
  const UINTN From = B.LowVisibleRange.Column - 1;
  const UINTN Left = Line.Size > From ? Line.Size - From : 0;
  const UINTN Count = Left < Columns ? Left : Columns;
  PoolString Text;
  if (EFI_ERROR(Text.Reserve(Columns))) return;
  for (UINTN Index = 0; Index < Count; ++Index) Text.Append(Shown(Line.Buffer[From + Index]));
  // The bottom-right cell is never written.
  const UINTN Width = Row == gEditorScreen.Rows ? Columns - 1 : Columns;
  while (Text.Length() < Width) Text.Append(u' ');
  EditorWriteAt(0, Row - 1, Text.View().substr(0, Width));
}

// Draws the cell at screen position Cell with the character of the text under it, or a blank.
void DrawMouseCell(TextPosition Cell, UINTN Attribute) {
  const FileBufferState& B = gFileBuffer;
  const TextLine* const Line =
      FileBufferLineAt(static_cast<INTN>(B.LowVisibleRange.Row + Cell.Row - 2) -
                       static_cast<INTN>(B.FilePosition.Row));
  const UINTN Index = B.LowVisibleRange.Column + Cell.Column - 2;
  const CHAR16 Character =
      Line != nullptr && Index < Line->Size ? Shown(Line->Buffer[Index]) : u' ';
  EditorSetAttribute(Attribute);
  EditorWriteAt(Cell.Column - 1, Cell.Row - 1, {&Character, 1});
}

// The mouse cell shows in inverse colours; the cell it left gets its own back.
void FileBufferDrawMouse() {
  const FileBufferState& B = gFileBuffer;
  TextEditorFlags& F = gTextEditor;
  if (gEditorScreen.Pointer == nullptr || !F.MouseRedraw) return;
  F.MouseRedraw = false;
  if (B.MousePosition == gFileBufferBackup.MousePosition && F.MouseAction) return;
  DrawMouseCell(gFileBufferBackup.MousePosition, mColorAttributes);
  DrawMouseCell(B.MousePosition, EditorInverse(mColorAttributes));
  EditorSetAttribute(mColorAttributes);
}

}  // namespace

void FileBufferPlaceCursor() {
  EditorOut()->SetCursorPosition(EditorOut(), gFileBuffer.DisplayPosition.Column - 1,
                                 gFileBuffer.DisplayPosition.Row - 1);
}

void FileBufferDraw() {
  const FileBufferState& B = gFileBuffer;
  TextEditorFlags& F = gTextEditor;
  const bool SameView = B.LowVisibleRange == gFileBufferBackup.LowVisibleRange;
  if (!F.First && !F.FullRedraw && !F.RowRedraw && SameView) {
    FileBufferDrawMouse();
    FileBufferPlaceCursor();
    return;
  }
  EditorOut()->EnableCursor(EditorOut(), false);
  const UINTN Rows = gEditorScreen.Rows;
  if (F.RowRedraw && !F.FullRedraw && !F.First && SameView) {
    EditorBlankRow(B.DisplayPosition.Row, gEditorScreen.Columns, Rows);
    if (B.CurrentLine != nullptr) FileBufferDrawLine(*B.CurrentLine, B.DisplayPosition.Row);
  } else {
    const TextLine* Line = FileBufferLineAt(static_cast<INTN>(B.LowVisibleRange.Row) -
                                            static_cast<INTN>(B.FilePosition.Row));
    for (UINTN Row = 2; Row + 1 <= Rows; ++Row) {
      if (Line != nullptr) {
        FileBufferDrawLine(*Line, Row);
        Line = Line->Next;
      } else {
        EditorBlankRow(Row, gEditorScreen.Columns, Rows);
      }
    }
  }
  FileBufferDrawMouse();
  FileBufferPlaceCursor();
  F.FullRedraw = F.RowRedraw = false;
  EditorOut()->EnableCursor(EditorOut(), true);
}

void TextEditorRedrawTitle() {
  const FileBufferState& B = gFileBuffer;
  TitleBarDraw(B.FileName.CStr(), static_cast<UINT32>(B.FileType), B.ReadOnly, B.FileModified,
               gEditorScreen.Columns, gEditorScreen.Rows, 0, 0);
  FileBufferPlaceCursor();
}

EFI_STATUS TextEditorShowHelp() {
  EditorShowHelp(kHelp);
  FileBufferPlaceCursor();
  gTextEditor.FullRedraw = true;
  FileBufferDraw();
  return EFI_SUCCESS;
}

namespace {

void TextEditorRedraw() {
  const FileBufferState& B = gFileBuffer;
  const FileBufferSnapshotState& S = gFileBufferBackup;
  gBS->Stall(50);
  const bool First = gTextEditor.First;
  if (First || B.FileName != S.FileName.View() || B.FileType != S.FileType ||
      B.FileModified != S.FileModified || B.ReadOnly != S.ReadOnly) {
    TextEditorRedrawTitle();
  }
  if (First || B.FilePosition != S.FilePosition || B.ModeInsert != S.ModeInsert ||
      StatusBarNeedsRefresh() || StatusBarChanged()) {
    StatusBarDraw(gEditorScreen.Rows, gEditorScreen.Columns, B.FilePosition.Row,
                  B.FilePosition.Column, B.ModeInsert);
    FileBufferPlaceCursor();
  }
  FileBufferDraw();
  gTextEditor.First = false;
}

// Joins the line after the cursor's line to it.
EFI_STATUS JoinNextLine() {
  FileBufferState& B = gFileBuffer;
  TextLine* const Next = B.CurrentLine->Next;
  RETURN_IF_ERROR(LineAppendLine(*B.CurrentLine, *Next));
  FileBufferUnlink(Next);
  TextLineFree(Next);
  gTextEditor.FullRedraw = true;
  B.FileModified = true;
  return EFI_SUCCESS;
}

EFI_STATUS SplitLine() {
  FileBufferState& B = gFileBuffer;
  TextLine& Line = *B.CurrentLine;
  const UINTN Cut = B.FilePosition.Column - 1;
  TextLine* const Tail = TextLineCreate({Line.Buffer + Cut, Line.Size - Cut}, LineEnding::None);
  if (Tail == nullptr) return EFI_OUT_OF_RESOURCES;
  Line.Size = Cut;
  Line.Buffer[Cut] = 0;
  FileBufferLinkBefore(Tail, Line.Next);
  FileBufferMoveCursor(B.FilePosition.Row + 1, 1);
  gTextEditor.FullRedraw = true;
  B.FileModified = true;
  return EFI_SUCCESS;
}

EFI_STATUS TypeCharacter(CHAR16 Character) {
  FileBufferState& B = gFileBuffer;
  TextLine& Line = *B.CurrentLine;
  const UINTN Index = B.FilePosition.Column - 1;
  if (B.ModeInsert || Index >= Line.Size) {
    if (Line.Size == Line.TotalSize) {
      auto* const Grown =
          static_cast<CHAR16*>(AllocZeroPool((Line.TotalSize + 8 + 1) * sizeof(CHAR16)));
      if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
      __builtin_memcpy(Grown, Line.Buffer, Line.Size * sizeof(CHAR16));
      ReleasePool(Line.Buffer);
      Line.Buffer = Grown;
      Line.TotalSize += 8;
    }
    for (UINTN At = Line.Size; At > Index; --At) Line.Buffer[At] = Line.Buffer[At - 1];
    Line.Buffer[Index] = Character;
    ++Line.Size;
    Line.Buffer[Line.Size] = 0;
  } else {
    Line.Buffer[Index] = Character;
  }
  FileBufferCursorRight();
  gTextEditor.RowRedraw = true;
  B.FileModified = true;
  return EFI_SUCCESS;
}

EFI_STATUS HandleCharacter(CHAR16 Character) {
  FileBufferState& B = gFileBuffer;
  if (B.ReadOnly) return StatusBarPost(u"Read Only File Can Not Be Modified");
  if (Character == CHAR_NULL || Character == CHAR_TAB) return EFI_SUCCESS;
  if (Character == CHAR_BACKSPACE) {
    if (B.FilePosition.Column == 1) {
      if (B.FilePosition.Row == 1) return EFI_SUCCESS;
      FileBufferCursorLeft();
      return JoinNextLine();
    }
    LineRemoveChar(*B.CurrentLine, B.FilePosition.Column - 1);
    FileBufferCursorLeft();
    gTextEditor.RowRedraw = true;
    B.FileModified = true;
    return EFI_SUCCESS;
  }
  if (Character == CHAR_LINEFEED || Character == CHAR_CARRIAGE_RETURN) return SplitLine();
  if (Character >= 0x20 && Character <= 0x7F) return TypeCharacter(Character);
  return StatusBarPost(u"Unknown Command");
}

UINTN ClampedColumn(const TextLine* Line, UINTN Column) {
  return Line != nullptr && Column > Line->Size + 1 ? Line->Size + 1 : Column;
}

EFI_STATUS HandleScanCode(UINT16 ScanCode) {
  FileBufferState& B = gFileBuffer;
  const UINTN Row = B.FilePosition.Row;
  const UINTN Column = B.FilePosition.Column;
  const UINTN Page = gEditorScreen.Rows - 2;
  switch (ScanCode) {
    case SCAN_UP:
      if (B.CurrentLine->Previous != nullptr) {
        FileBufferMoveCursor(Row - 1, ClampedColumn(B.CurrentLine->Previous, Column));
      }
      return EFI_SUCCESS;
    case SCAN_DOWN:
      if (B.CurrentLine->Buffer != nullptr && B.CurrentLine->Next != nullptr) {
        FileBufferMoveCursor(Row + 1, ClampedColumn(B.CurrentLine->Next, Column));
      }
      return EFI_SUCCESS;
    case SCAN_RIGHT:
      FileBufferCursorRight();
      return EFI_SUCCESS;
    case SCAN_LEFT:
      FileBufferCursorLeft();
      return EFI_SUCCESS;
    case SCAN_HOME:
      FileBufferMoveCursor(Row, 1);
      return EFI_SUCCESS;
    case SCAN_END:
      FileBufferMoveCursor(Row, B.CurrentLine->Size + 1);
      return EFI_SUCCESS;
    case SCAN_INSERT:
      B.ModeInsert = !B.ModeInsert;
      return EFI_SUCCESS;
    case SCAN_DELETE:
      if (B.ReadOnly) return StatusBarPost(u"Read Only File Can Not Be Modified");
      if (Column <= B.CurrentLine->Size) {
        LineRemoveChar(*B.CurrentLine, Column);
        gTextEditor.RowRedraw = true;
        B.FileModified = true;
      } else if (B.CurrentLine->Next != nullptr) {
        return JoinNextLine();
      }
      return EFI_SUCCESS;
    case SCAN_PAGE_UP: {
      const UINTN Gap = Row <= Page ? Row - 1 : Page;
      FileBufferMoveCursor(Row - Gap,
                           ClampedColumn(FileBufferLineAt(-static_cast<INTN>(Gap)), Column));
      return EFI_SUCCESS;
    }
    case SCAN_PAGE_DOWN: {
      const UINTN Gap = B.NumLines < Row + Page ? B.NumLines - Row : Page;
      FileBufferMoveCursor(Row + Gap,
                           ClampedColumn(FileBufferLineAt(static_cast<INTN>(Gap)), Column));
      return EFI_SUCCESS;
    }
    default:
      break;
  }
  if (ScanCode >= SCAN_F1 && ScanCode <= SCAN_F12) return MainMenuRunFunctionKey(ScanCode);
  gTextEditor.MouseRedraw = false;
  return StatusBarPost(u"Unknown Command");
}

EFI_STATUS HandleKey(const EFI_KEY_DATA& Key) {
  gTextEditor.MouseRedraw = true;
  StatusBarSetRefresh();
  if (MainMenuRunControlKey(Key.Key.UnicodeChar, Key.KeyState.KeyShiftState) == EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  if (EditorHasModifier(Key.KeyState.KeyShiftState)) {
    gTextEditor.MouseRedraw = false;
    return StatusBarPost(u"Unknown Command");
  }
  if (Key.Key.ScanCode == SCAN_NULL) return HandleCharacter(Key.Key.UnicodeChar);
  return HandleScanCode(Key.Key.ScanCode);
}

// A click puts the cursor on the character under the mouse, or after the end of its line.
void HandleMouse() {
  FileBufferState& B = gFileBuffer;
  EditorMouseStep Step{};
  if (!EditorReadMouse(Step) || (!Step.Moved && !Step.LeftButton)) return;
  if (Step.Moved) {
    B.MousePosition.Column =
        EditorMouseMove(B.MousePosition.Column, Step.Columns, 1, gEditorScreen.Columns);
    B.MousePosition.Row =
        EditorMouseMove(B.MousePosition.Row, Step.Rows, 2, gEditorScreen.Rows - 1);
  }
  if (Step.LeftButton) {
    UINTN Row = B.LowVisibleRange.Row + B.MousePosition.Row - 2;
    if (Row > B.NumLines) Row = B.NumLines;
    const TextLine* const Line =
        FileBufferLineAt(static_cast<INTN>(Row) - static_cast<INTN>(B.FilePosition.Row));
    // The text column under the mouse, also when the view is scrolled sideways.
    UINTN Column = B.LowVisibleRange.Column + B.MousePosition.Column - 1;
    if (Line != nullptr && Column > Line->Size + 1) Column = Line->Size + 1;
    FileBufferMoveCursor(Row, Column);
    B.MousePosition = B.DisplayPosition;
    // The status bar shows where the cursor went.
    StatusBarSetRefresh();
  }
  gTextEditor.MouseRedraw = true;
  gTextEditor.MouseAction = true;
}

EFI_STATUS KeyLoop() {
  EFI_STATUS Status = EFI_SUCCESS;
  do {
    gTextEditor.MouseAction = false;
    FileBufferSnapshot();
    EditorWaitInput();
    HandleMouse();
    EFI_KEY_DATA Key{};
    Status = EFI_SUCCESS;
    if (EditorPollKey(Key)) {
      Status = HandleKey(Key);
      if (EFI_ERROR(Status) && Status != EFI_OUT_OF_RESOURCES && StatusBarMessage()[0] == 0) {
        StatusBarPost(u"Disk Error. Try Again");
      }
    }
    TextEditorRedraw();
  } while (Status != EFI_OUT_OF_RESOURCES && !gTextEditor.Exit);
  return Status;
}

// Without a current directory: the first folder of "path", as the shell builds it ("FS0:\...").
void TakeDirectoryFromPath() {
  const CHAR16* const Path = ShellLibGetEnv(u"path");
  if (Path == nullptr) return;
  std::u16string_view Rest{Path};
  if (Rest.size() <= 3) return;
  Rest.remove_prefix(3);
  Rest = Rest.substr(0, Rest.find(u';'));
  if (const UINTN Slash = Rest.find(u'\\'); Slash != Rest.npos) Rest = Rest.substr(0, Slash + 1);
  PoolString Directory = PoolString::CopyOf(Rest);
  if (Directory) ShellLibShell()->SetCurDir(nullptr, Directory.CStr());
}

// The editor's records as each run starts.
EFI_STATUS SetUp(EditorSavedConsole& Saved) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = EditorOut();
  mColorAttributes = static_cast<UINTN>(Out->Mode->Attribute) & 0x7F;
  RETURN_IF_ERROR(EditorFrameStart(
      Saved, u"UEFI EDIT", kMenu, kControlKeys,
      {Debug1Str::EditTitleBarInit, Debug1Str::EditMenuInit, Debug1Str::EditStatusBarInit}));
  gFileBuffer = FileBufferState{};
  gFileBufferBackup = FileBufferSnapshotState{};
  gTextEditor = TextEditorFlags{};
  gFileBuffer.FileName = EditorNewFileName(u"txt");
  if (!gFileBuffer.FileName) {
    Debug1Print(Debug1Str::EditBufferInit);
    return EFI_LOAD_ERROR;
  }
  Out->ClearScreen(Out);
  Out->EnableCursor(Out, true);
  gTextEditor.First = true;
  FileBufferSnapshot();
  return EFI_SUCCESS;
}

void TearDown(const EditorSavedConsole& Saved) {
  TitleBarFree();
  StatusBarFree();
  InputBarFree();
  MainMenuFree();
  FileBufferDropLines();
  TextLineFree(gTextClipboard);
  gTextClipboard = nullptr;
  gFileBuffer.FileName.Reset();
  gFileBufferBackup.FileName.Reset();
  EditorFrameRestoreConsole(Saved);
}

SHELL_STATUS RunEditor(const CHAR16* Name) {
  EditorSavedConsole Saved{};
  if (EFI_ERROR(SetUp(Saved))) {
    EditorOut()->ClearScreen(EditorOut());
    EditorOut()->EnableCursor(EditorOut(), true);
    Debug1Print(Debug1Str::EditInitFailed);
    TearDown(Saved);
    return SHELL_SUCCESS;
  }
  // A rejected name leaves the default one.
  if (Name != nullptr) FileBufferSetName(Name);
  EFI_STATUS Status = FileBufferLoad(gFileBuffer.FileName.CStr(), false);
  if (!EFI_ERROR(Status)) {
    TextEditorRedraw();
    Status = KeyLoop();
  }
  PoolString Message;
  if (Status != EFI_OUT_OF_RESOURCES) Message = PoolString::CopyOf(StatusBarMessage());
  TearDown(Saved);
  if (Status == EFI_OUT_OF_RESOURCES) {
    Debug1Print(Debug1Str::NoMemory, u"edit");
  } else if (EFI_ERROR(Status)) {
    if (Message && !Message.IsEmpty()) {
      Debug1Print(Debug1Str::EditFailedWith, Message.CStr());
    } else {
      Debug1Print(Debug1Str::EditUnknownError);
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdEdit(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 2) {
      Debug1Print(Debug1Str::TooMany, u"edit");
      return SHELL_INVALID_PARAMETER;
    }
    if (ShellLibShell()->GetCurDir(nullptr) == nullptr) TakeDirectoryFromPath();
    return RunEditor(Params.Positional(1));
  });
}
