// The bars, menu, help screen and file-name rules of the two editors.
#include "EditorFrame.h"

#include <Library/HiiLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "../Debug1Strings.h"
#include "EditorStrings.h"

// Draws and runs the console frame of an editor: text output, bars, questions, key dispatch, help
// and saving through a scratch file. EditorFrameStart comes first, since it fills gEditorScreen,
// from which key reading and questions take the input protocol and screen size;
// EditorFrameRestoreConsole ends the run. Bar state sits in file-level variables, so a message or
// an answer outlives the call that set it until it is replaced or freed. Questions are drawn over
// the status bar, so EditorAsk requests a refresh that the next StatusBarDraw carries out.
EditorScreen gEditorScreen;

namespace {

constexpr UINTN kBlankChunk = 199;

PoolString mTitle;
PoolString mStatus;
// This and mStatusRefresh decide whether StatusBarDraw does anything; it clears both once it has
// drawn.
bool mStatusChanged;
bool mStatusRefresh;
PoolString mQuestion;
PoolString mAnswer;
// The most characters InputBarAsk accepts. Zero after InputBarFree, so nothing can be typed until
// InputBarSetCapacity is called.
UINTN mCapacity;
std::span<const EditorMenuItem> mMenu;
const EditorCommand* mControlKeys;

void SetCursor(UINTN Column, UINTN Row) {
  EditorOut()->SetCursorPosition(EditorOut(), Column, Row);
}

}  // namespace

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* EditorOut() { return gST->ConOut; }
void EditorSetAttribute(UINTN Attribute) { EditorOut()->SetAttribute(EditorOut(), Attribute); }
UINTN EditorAttribute() { return static_cast<UINTN>(EditorOut()->Mode->Attribute); }

// OutputString wants a terminated string and a view has no terminator, so the text goes out in
// terminated copies: 300 characters become 127, 127 and 46.
void EditorWrite(std::u16string_view Text) {
  CHAR16 Chunk[128];
  while (!Text.empty()) {
    const UINTN Count = Text.size() < 127 ? Text.size() : 127;
    for (UINTN Index = 0; Index < Count; ++Index) Chunk[Index] = Text[Index];
    Chunk[Count] = 0;
    EditorOut()->OutputString(EditorOut(), Chunk);
    Text.remove_prefix(Count);
  }
}

void EditorWriteAt(UINTN Column, UINTN Row, std::u16string_view Text) {
  SetCursor(Column, Row);
  EditorWrite(Text);
}

// Row counts from 1, and 0 is taken as 1. Blanks take the current attribute, so callers set the
// bar's colour first. On a bottom row of 240 columns, 239 cells are blanked: 199 from column 0,
// then 40 from column 199.
void EditorBlankRow(UINTN Row, UINTN LastColumn, UINTN LastRow) {
  if (Row == 0) Row = 1;
  CHAR16 Blanks[kBlankChunk];
  for (CHAR16& Each : Blanks) Each = u' ';
  UINTN Left = LastColumn;
  // The bottom-right cell would scroll the screen.
  if (Row == LastRow && Left > 0) --Left;
  for (UINTN Column = 0; Left > 0;) {
    const UINTN Count = Left < kBlankChunk ? Left : kBlankChunk;
    EditorWriteAt(Column, Row - 1, {Blanks, Count});
    Column += Count;
    Left -= Count;
  }
}

// A signalled event does not guarantee a key: when the read then fails, the loop goes back to
// waiting.
EFI_KEY_DATA EditorWaitKey() {
  for (;;) {
    EFI_KEY_DATA Key{};
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &gEditorScreen.Input->WaitForKeyEx, &Index))) continue;
    if (EditorPollKey(Key)) return Key;
  }
}

bool EditorPollKey(EFI_KEY_DATA& Key) {
  Key = {};
  return !EFI_ERROR(gEditorScreen.Input->ReadKeyStrokeEx(gEditorScreen.Input, &Key));
}

// The old title is gone even when the copy fails; TitleBarDraw then leaves the title out.
EFI_STATUS TitleBarSetTitle(const CHAR16* Title) {
  mTitle = PoolString::CopyOf(Title);
  return mTitle ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
void TitleBarFree() { mTitle.Reset(); }

void TitleBarDraw(const CHAR16* Name, UINT32 Type, bool ReadOnly, bool Modified, UINTN LastColumn,
                  UINTN LastRow, UINTN Offset, UINTN Size) {
  const UINTN Saved = EditorAttribute();
  // Swaps foreground and background. The foreground's bright bit is dropped, because a background
  // has only three bits: 0x1F becomes 0x71.
  EditorSetAttribute((((Saved & 7) << 4) | (Saved >> 4)) & 0x7F);
  EditorBlankRow(1, LastColumn, LastRow);
  SetCursor(0, 0);
  PoolString Row;
  if (mTitle) Row.AppendFormat(u"%s ", mTitle.CStr());
  if (Name != nullptr) {
    std::u16string_view Short{Name};
    if (const UINTN Slash = Short.rfind(u'\\'); Slash != Short.npos) Short.remove_prefix(Slash + 1);
    // Both branches fill 23 cells, so what follows starts at the same column for any name: a long
    // one gives 17 characters, three dots and three blanks, a short one is padded to 20 plus three
    // blanks.
    if (Short.size() > 20) {
      Row.Append(Short.substr(0, 17));
      Row.Append(u"...   ");
    } else {
      Row.Append(Short);
      Row.Append(u"   ");
      for (UINTN Pad = Short.size(); Pad < 20; ++Pad) Row.Append(u' ');
    }
    if (Type == 1 || Type == 2) {
      Row.Append(Type == 1 ? u"     ASCII     " : u"     UNICODE   ");
      // The blanks are as wide as the flag, which keeps "Modified" in place.
      Row.Append(ReadOnly ? u"ReadOnly   " : u"           ");
    } else if (Type == 3 || Type == 4) {
      Row.AppendFormat(u"Offset %X | Size %X", Offset, Size);
    }
    if (Modified) Row.Append(u"Modified");
  }
  // The row ends before the last column of the bottom row never matters here: row 1 is no last row.
  EditorWrite(Row.View().substr(0, LastColumn));
  EditorSetAttribute(Saved);
}

// The change is flagged even when the copy fails, so the next drawing still replaces the old
// message.
EFI_STATUS StatusBarPost(const CHAR16* Text) {
  mStatus = PoolString::CopyOf(Text);
  mStatusChanged = true;
  return mStatus ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
void StatusBarFree() { mStatus.Reset(); }
const CHAR16* StatusBarMessage() { return mStatus.CStr(); }
void StatusBarSetRefresh() { mStatusRefresh = true; }
bool StatusBarNeedsRefresh() { return mStatusRefresh; }
bool StatusBarChanged() { return mStatusChanged; }

EFI_STATUS StatusBarStart() {
  mStatusRefresh = true;
  mStatus.Reset();
  mStatusChanged = false;
  return StatusBarPost(u"");
}

// Draws only after a post or a refresh request. The cursor is left on the bottom row, so the
// caller must put it back in the text.
void StatusBarDraw(UINTN LastRow, UINTN LastColumn, UINTN Row, UINTN Column, bool Insert) {
  if (!mStatusChanged) {
    if (!mStatusRefresh) return;
    // A refresh without a new post empties the message, so a message lasts only until the next
    // requested refresh.
    StatusBarPost(u"");
  }
  const UINTN Saved = EditorAttribute();
  EditorOut()->EnableCursor(EditorOut(), false);
  EditorSetAttribute(EditorInverse(Saved));
  EditorBlankRow(LastRow, LastColumn, LastRow);
  PoolString Text;
  if (Row == static_cast<UINTN>(-1) || Column == static_cast<UINTN>(-1)) {
    Text.AppendFormat(u"  %s", mStatus.CStr());
  } else {
    Text.AppendFormat(u" %d,%d       %s", Row, Column, mStatus.CStr());
  }
  // The right part takes 20 cells and the last column stays free. With 80 columns the message has
  // columns 0 to 58 and the mode text 59 to 78.
  const UINTN Right = LastColumn > 21 ? LastColumn - 21 : 0;
  EditorWriteAt(0, LastRow - 1, Text.View().substr(0, Right));
  PoolString Mode = Formatted(u"|%s|   Help: Ctrl-E", Insert ? u"INS" : u"OVR");
  EditorWriteAt(Right, LastRow - 1, Mode.View().substr(0, LastColumn - Right - 1));
  EditorSetAttribute(Saved);
  EditorOut()->EnableCursor(EditorOut(), true);
  mStatusChanged = false;
  mStatusRefresh = false;
}

EFI_STATUS InputBarSetQuestion(const CHAR16* Question) {
  mQuestion = PoolString::CopyOf(Question);
  return mQuestion ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS InputBarSetCapacity(UINTN Capacity) {
  mAnswer.Reset();
  mCapacity = Capacity;
  return mAnswer.Reserve(Capacity + 1);
}

const CHAR16* InputBarAnswer() { return mAnswer.CStr(); }

void InputBarFree() {
  mQuestion.Reset();
  mAnswer.Reset();
  mCapacity = 0;
}

namespace {

// Redraws the answer right after the question; a question that fills the row leaves no room and
// nothing is echoed.
void InputBarEcho(UINTN LastColumn, UINTN LastRow) {
  const UINTN Start = mQuestion.Length();
  if (Start + 1 >= LastColumn) return;
  const UINTN Width = LastColumn - 1 - Start;
  std::u16string_view Shown = mAnswer.View();
  // A long answer shows its end, where typing goes on. With 80 columns and a question of 20
  // characters, 59 cells remain, so an answer of 70 loses its first 11 on screen only.
  if (Shown.size() > Width) Shown.remove_prefix(Shown.size() - Width);
  EditorOut()->EnableCursor(EditorOut(), false);
  EditorWriteAt(Start, LastRow - 1, Shown);
  // Wipes what a longer answer left behind, such as the character just deleted.
  for (UINTN Column = Start + Shown.size(); Column + 1 < LastColumn; ++Column) EditorWrite(u" ");
  EditorOut()->EnableCursor(EditorOut(), true);
  SetCursor(Start + Shown.size(), LastRow - 1);
}

}  // namespace

// Needs InputBarSetQuestion and InputBarSetCapacity beforehand. Cursor and attribute are restored
// on every way out, but the question stays on the bottom row until something redraws it.
EFI_STATUS InputBarAsk(UINTN LastRow, UINTN LastColumn) {
  const UINTN Saved = EditorAttribute();
  const UINTN SavedColumn = static_cast<UINTN>(EditorOut()->Mode->CursorColumn);
  const UINTN SavedRow = static_cast<UINTN>(EditorOut()->Mode->CursorRow);
  EditorSetAttribute(EditorInverse(Saved));
  EditorBlankRow(LastRow, LastColumn, LastRow);
  EditorWriteAt(0, LastRow - 1, mQuestion.View().substr(0, LastColumn - 1));
  // The wording of the question picks the mode: with "Yes/No" in it, the first printable key ends
  // the input without Enter and is not echoed.
  const bool OneKey = mQuestion.View().find(u"Yes/No") != std::u16string_view::npos;
  if (OneKey) {
    SetCursor(SavedColumn, SavedRow);
    EditorSetAttribute(Saved);
  }
  mAnswer.Erase(0);
  EFI_STATUS Status = EFI_SUCCESS;
  for (bool Done = false; !Done;) {
    const EFI_KEY_DATA Key = EditorWaitKey();
    // Keys reported with a modifier are dropped, so they neither end the question nor enter the
    // answer.
    if (EditorHasModifier(Key.KeyState.KeyShiftState)) continue;
    const CHAR16 Character = Key.Key.UnicodeChar;
    if (Key.Key.ScanCode == SCAN_ESC) {
      Status = EFI_NOT_READY;
      mAnswer.Erase(0);
      Done = true;
    } else if (Character == CHAR_LINEFEED || Character == CHAR_CARRIAGE_RETURN) {
      Done = true;
    } else if (Character == CHAR_BACKSPACE) {
      if (!mAnswer.IsEmpty()) {
        mAnswer.Erase(mAnswer.Length() - 1);
        if (!OneKey) InputBarEcho(LastColumn, LastRow);
      }
    } else if (Character >= 0x20 && Character <= 0x7F && mAnswer.Length() < mCapacity) {
      // Reached only below the capacity; once the answer is full, further characters are ignored
      // while Backspace, Enter and ESC still work.
      mAnswer.Append(Character);
      if (OneKey) {
        Done = true;
      } else {
        InputBarEcho(LastColumn, LastRow);
      }
    }
  }
  SetCursor(SavedColumn, SavedRow);
  EditorSetAttribute(Saved);
  return Status;
}

EFI_STATUS EditorAsk(const CHAR16* Question, UINTN Capacity) {
  EFI_STATUS Status = InputBarSetQuestion(Question);
  if (!EFI_ERROR(Status)) Status = InputBarSetCapacity(Capacity);
  if (EFI_ERROR(Status)) return Status;
  Status = InputBarAsk(gEditorScreen.Rows, gEditorScreen.Columns);
  // Needed after ESC too, since the question has overwritten the status bar either way.
  StatusBarSetRefresh();
  return Status;
}

EFI_STATUS EditorAskChoice(const CHAR16* Question, std::u16string_view Choices, CHAR16& Choice) {
  for (;;) {
    RETURN_IF_ERROR(EditorAsk(Question, 1));
    // Enter on an empty answer gives the terminator here, which matches no choice, so the question
    // is asked again.
    CHAR16 First = InputBarAnswer()[0];
    if (First >= u'A' && First <= u'Z') First = static_cast<CHAR16>(First - u'A' + u'a');
    if (First != 0 && Choices.find(First) != Choices.npos) {
      Choice = First;
      return EFI_SUCCESS;
    }
  }
}

// Menu and Keys are referenced, not copied, so the caller's arrays must live until MainMenuFree or
// the next load.
EFI_STATUS MainMenuLoad(std::span<const EditorMenuItem> Menu, const EditorControlKeys& Keys) {
  mMenu = Menu;
  mControlKeys = Keys;
  return EFI_SUCCESS;
}

void MainMenuFree() {
  mMenu = {};
  mControlKeys = nullptr;
}

// F1 is entry 0, so F3 runs entry 2. The handler's status is passed on, unlike in
// MainMenuRunControlKey.
EFI_STATUS MainMenuRunFunctionKey(UINT16 ScanCode) {
  const UINTN Index = static_cast<UINTN>(ScanCode - SCAN_F1);
  if (ScanCode < SCAN_F1 || Index >= mMenu.size()) {
    StatusBarPost(u"Unknown Command");
    return EFI_SUCCESS;
  }
  return mMenu[Index].Handler();
}

// Takes a control key in either form a console may report: a letter with Ctrl held, or a bare
// control code. Ctrl-E gives 5 from "E" (69 - 64), from "e" (101 - 96) or directly.
EFI_STATUS MainMenuRunControlKey(CHAR16 Character, UINT32 Shift) {
  constexpr UINT32 kControl = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
  UINTN Code = 0;
  if (EditorHasModifier(Shift)) {
    // The mask covers every bit but the valid flag and the two Ctrl bits, so Ctrl together with
    // Shift or Alt is refused.
    if ((Shift & kControl) == 0 || (Shift & 0x7FFFFFF3) != 0) return EFI_NOT_FOUND;
    if (Character >= u'A' && Character <= u'Z') {
      Code = Character - 64u;
    } else if (Character >= u'a' && Character <= u'z') {
      Code = Character - 96u;
    } else {
      return EFI_NOT_FOUND;
    }
  } else {
    if (Character >= 27) return EFI_NOT_FOUND;
    // Plain keys come here as well: Backspace looks up slot 8, Tab 9 and Enter 13, and a key
    // without a character, such as an arrow, slot 0. Binding one of those slots captures that key
    // too.
    Code = Character;
  }
  if (mControlKeys == nullptr || mControlKeys[Code] == nullptr) return EFI_NOT_FOUND;
  mControlKeys[Code]();
  return EFI_SUCCESS;
}

// Returns with the help text still on screen; the caller has to redraw the rows.
void EditorShowHelp(std::span<const EFI_STRING_ID> Lines) {
  const UINTN Saved = EditorAttribute();
  UINTN Row = 1;
  for (const EFI_STRING_ID Id : Lines) {
    const PoolString Text = HiiFetchString(gDebug1Strings, Id, nullptr);
    // Row is a console position counted from 0, while EditorBlankRow counts from 1.
    EditorBlankRow(Row + 1, gEditorScreen.Columns, gEditorScreen.Rows);
    EditorSetAttribute((Saved & 0xF0) | EFI_YELLOW);
    EditorWriteAt(0, Row, Text.View().substr(0, gEditorScreen.Columns - 1));
    EditorSetAttribute(Saved);
    ++Row;
  }
  constexpr UINT32 kControl = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;
  for (;;) {
    const EFI_KEY_DATA Key = EditorWaitKey();
    const UINT32 Shift = Key.KeyState.KeyShiftState;
    const CHAR16 Character = Key.Key.UnicodeChar;
    if (EditorHasModifier(Shift)) {
      if ((Shift & kControl) != 0 && (Shift & 0x7FFFFFF3) == 0 &&
          (Character == u'w' || Character == u'W')) {
        break;
      }
    } else if (Character == 0x17) {
      break;
    }
  }
}

// Only the last part of the path must be 1 to 255 characters long, so a name ending in "\" or ":"
// fails. The character check runs over the whole path, and "/" is refused since it is no separator
// here.
bool EditorNameIsValid(const CHAR16* Name) {
  const std::u16string_view Whole{Name};
  const UINTN Cut = Whole.find_last_of(u"\\:");
  const std::u16string_view Last = Cut == Whole.npos ? Whole : Whole.substr(Cut + 1);
  if (Last.empty() || Last.size() > 255) return false;
  for (const CHAR16 Character : Whole) {
    if (Character < 0x20 || std::u16string_view{u"\"*/<>?|"}.find(Character) != Whole.npos) {
      return false;
    }
  }
  return true;
}

PoolString EditorNewFileName(const CHAR16* Extension) {
  for (UINTN Counter = 0;; ++Counter) {
    PoolString Name = Formatted(u"NewFile%Lu.%s", static_cast<UINT64>(Counter), Extension);
    if (!Name) return {};
    // Any other result, errors included, counts as taken. The name is not reserved, as no file is
    // created.
    if (ShellLibPathExists(Name.CStr()) == EFI_NOT_FOUND) return Name;
    if (Counter == static_cast<UINTN>(-1)) return {};
  }
}

// The fixed text takes 16 characters, so a name of 33 still fits whole. One of 34 would make 50,
// so it is cut to its first 31 characters and "...]".
PoolString EditorSaveQuestion(const CHAR16* Name) {
  PoolString Question = Formatted(u"File to Save: [%s]", Name);
  if (Question.Length() > 49) {
    Question.Erase(46);
    Question.Append(u"...]");
  }
  return Question;
}

namespace {

constexpr CHAR16 kScratchName[] = u"EDITSAVE.TMP";

// The folder part of Name, with its "\" or ":".
std::u16string_view FolderOf(std::u16string_view Name) {
  const UINTN Cut = Name.find_last_of(u"\\:");
  return Cut == Name.npos ? std::u16string_view{} : Name.substr(0, Cut + 1);
}

// NewName carries no folder, so the file stays where it is. Times, sizes and attributes are copied
// from the current information, which leaves the name as the only change.
EFI_STATUS Rename(SHELL_FILE_HANDLE Handle, std::u16string_view NewName) {
  const PoolPtr<EFI_FILE_INFO> Old = ShellLibGetFileInfo(Handle);
  if (!Old) return EFI_DEVICE_ERROR;
  // The information ends in the name, so its size varies with it. The extra character is the
  // terminator, already zero from the allocation.
  const UINTN Size = SIZE_OF_EFI_FILE_INFO + (NewName.size() + 1) * sizeof(CHAR16);
  const auto Info = PoolPtr<EFI_FILE_INFO>::Zeroed(Size);
  if (!Info) return EFI_OUT_OF_RESOURCES;
  __builtin_memcpy(Info.Get(), Old.Get(), SIZE_OF_EFI_FILE_INFO);
  Info->Size = Size;
  __builtin_memcpy(Info->FileName, NewName.data(), NewName.size() * sizeof(CHAR16));
  return ShellLibSetFileInfo(Handle, *Info);
}

// A file that cannot be opened is passed over silently. Deleting also closes the handle.
void DeleteByName(const CHAR16* Name) {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(
          ShellLibOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    ShellLibDeleteFile(&Handle);
  }
}

}  // namespace

// Failed is meaningful only with EFI_LOAD_ERROR or success; running out of memory for the scratch
// name returns before it is set.
EFI_STATUS EditorReplaceFile(const CHAR16* Name, UINT64 Attributes, EditorFileWriter Write,
                             void* Context, EditorSaveFailure& Failed) {
  const std::u16string_view Whole{Name};
  std::u16string_view Base = Whole.substr(FolderOf(Whole).size());
  PoolString Scratch;
  if (EFI_ERROR(Scratch.Assign(FolderOf(Whole))) || EFI_ERROR(Scratch.Append(kScratchName))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Opening with the create flag would reuse a leftover scratch file, and the tail of longer old
  // contents would survive behind the new bytes.
  DeleteByName(Scratch.CStr());
  constexpr UINT64 kCreate = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(ShellLibOpenFileByName(Scratch.CStr(), &Handle, kCreate, 0))) {
    Failed = EditorSaveFailure::Create;
    return EFI_LOAD_ERROR;
  }
  EFI_STATUS Status = Write(Handle, Context);
  // The new bytes must be written out before the old file is deleted below.
  if (!EFI_ERROR(Status)) Status = ShellLibFlushFile(Handle);
  if (EFI_ERROR(Status)) {
    ShellLibDeleteFile(&Handle);
    Failed = EditorSaveFailure::Write;
    return Status == EFI_OUT_OF_RESOURCES ? Status : EFI_LOAD_ERROR;
  }
  ShellLibCloseFile(&Handle);

  SHELL_FILE_HANDLE Old = nullptr;
  if (!EFI_ERROR(ShellLibOpenFileByName(Name, &Old, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    // A failed delete comes back as a warning, which EFI_ERROR does not catch, hence the
    // comparison with EFI_SUCCESS.
    if (ShellLibDeleteFile(&Old) != EFI_SUCCESS) {
      DeleteByName(Scratch.CStr());
      Failed = EditorSaveFailure::Replace;
      return EFI_LOAD_ERROR;
    }
  }
  // A failed rename leaves the new bytes in the scratch file.
  Status =
      ShellLibOpenFileByName(Scratch.CStr(), &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR(Status)) {
    Status = Rename(Handle, Base);
    if (!EFI_ERROR(Status) && Attributes != 0) {
      // Read again after the rename, because setting information that still held the scratch name
      // would rename the file back. A failure to set the attributes does not fail the save.
      if (PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(Handle)) {
        Info->Attribute = Attributes;
        ShellLibSetFileInfo(Handle, *Info);
      }
    }
    // The new name may reach the disk only now, and Close would not tell a failure.
    if (!EFI_ERROR(Status)) Status = ShellLibFlushFile(Handle);
    ShellLibCloseFile(&Handle);
  }
  if (EFI_ERROR(Status)) {
    Failed = EditorSaveFailure::Replace;
    return EFI_LOAD_ERROR;
  }
  Failed = EditorSaveFailure::None;
  return EFI_SUCCESS;
}

// The pause stays held on the failure returns too, so EditorFrameRestoreConsole has to follow even
// an unsuccessful start.
EFI_STATUS EditorFrameStart(EditorSavedConsole& Saved, const CHAR16* Title,
                            std::span<const EditorMenuItem> Menu, const EditorControlKeys& Keys,
                            const EditorFrameMessages& Messages) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = EditorOut();
  // Before anything is drawn: a Ctrl-S typed during a drawing would else halt it and take the
  // key after it, and the editor would see neither.
  if (gShellLibHoldOutputPause != nullptr) gShellLibHoldOutputPause(true);
  Saved = {static_cast<UINTN>(Out->Mode->Attribute), Out->Mode->Mode};
  // These sizes stand if QueryMode fails.
  UINTN Columns = 80, Rows = 25;
  Out->QueryMode(Out, static_cast<UINTN>(Out->Mode->Mode), &Columns, &Rows);
  // Also resets the input, pointer and mouse remainders, so it must come before the input protocol
  // and the mouse are set up.
  gEditorScreen = {Rows, Columns};
  void* Input = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::kGuid,
                                    &Input))) {
    return EFI_UNSUPPORTED;
  }
  gEditorScreen.Input = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(Input);
  EditorOpenMouse();
  if (EFI_ERROR(TitleBarSetTitle(Title))) {
    Debug1Print(Messages.TitleBar);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(MainMenuLoad(Menu, Keys))) {
    Debug1Print(Messages.Menu);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(StatusBarStart())) {
    Debug1Print(Messages.StatusBar);
    return EFI_LOAD_ERROR;
  }
  // Drops the question, answer and capacity that an earlier run may have left.
  InputBarFree();
  return EFI_SUCCESS;
}

void EditorFrameRestoreConsole(const EditorSavedConsole& Saved) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Out = EditorOut();
  if (Out->Mode->Mode != Saved.Mode) Out->SetMode(Out, static_cast<UINTN>(Saved.Mode));
  // Set before ClearScreen, which fills the screen with the current background.
  Out->SetAttribute(Out, Saved.Attribute);
  Out->ClearScreen(Out);
  if (gShellLibHoldOutputPause != nullptr) gShellLibHoldOutputPause(false);
}
