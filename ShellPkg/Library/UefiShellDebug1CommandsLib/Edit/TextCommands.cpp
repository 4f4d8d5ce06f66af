// The text editor's menu commands: go to a line, save, exit, search and replace, cut and paste a
// line, open a file and switch the encoding.
#include <Library/AllocationLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/StringLib.h>
#include <Support/PoolPtr.h>

#include "TextEditor.h"

namespace {

// Carries out the text editor's menu commands on the global buffer. A command asks its questions
// in the input bar, changes the lines or moves the cursor, and sets flags for the redraw and for
// unsaved changes. ESC at a question arrives as EFI_NOT_READY and ends the command with success,
// so it is not reported as a failure. Refusals such as a read-only file are posted in the status
// bar. The clipboard holds one line, which it owns.
constexpr CHAR16 kSaveQuestion[] = u"File modified. Save (Yes/No/Cancel) ? ";
constexpr CHAR16 kFindNext[] = u"Find Next (Yes/No) ?";

// Search and replace still need their texts after further questions have been answered, so they
// keep copies.
PoolString CopyAnswer() { return PoolString::CopyOf(InputBarAnswer()); }

// Asks until the answer is not empty; EFI_NOT_READY for ESC.
EFI_STATUS AskNotEmpty(const CHAR16* Question, UINTN Capacity) {
  for (;;) {
    // EFI_NOT_READY is an error code, so this is also where ESC leaves the loop.
    RETURN_IF_ERROR(EditorAsk(Question, Capacity));
    if (InputBarAnswer()[0] != 0) return EFI_SUCCESS;
  }
}

// Reads the current file again from disk, replacing the lines in memory, without the message about
// lines read.
EFI_STATUS ReloadQuietly() { return FileBufferLoad(gFileBuffer.FileName.CStr(), true); }

// Replaces the Old characters at Index of Line with New.
EFI_STATUS ReplaceAt(TextLine& Line, UINTN Index, UINTN Old, std::u16string_view New) {
  // Index + Old must not exceed Line.Size. Replacing 3 characters at 0 of "cat nap" with "horse"
  // gives 7 + 5 - 3 = 9; the 4 characters of " nap" move from 3 to 5, and "horse" fills the front.
  const UINTN NewSize = Line.Size + New.size() - Old;
  if (New.size() > Old && NewSize >= Line.TotalSize) {
    auto* const Grown = static_cast<CHAR16*>(AllocZeroPool((NewSize + 1) * sizeof(CHAR16)));
    if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
    __builtin_memcpy(Grown, Line.Buffer, Line.Size * sizeof(CHAR16));
    ReleasePool(Line.Buffer);
    Line.Buffer = Grown;
    Line.TotalSize = NewSize;
  }
  const UINTN Tail = Line.Size - Index - Old;
  // The tail moves before the new text is copied in, or a longer text would overwrite it. Source
  // and target can overlap, hence memmove.
  __builtin_memmove(Line.Buffer + Index + New.size(), Line.Buffer + Index + Old,
                    Tail * sizeof(CHAR16));
  if (!New.empty()) __builtin_memcpy(Line.Buffer + Index, New.data(), New.size() * sizeof(CHAR16));
  Line.Size = NewSize;
  Line.Buffer[NewSize] = 0;
  return EFI_SUCCESS;
}

// Works from the cursor to the end of the text. Find must not be empty, as an empty text would
// match at the same place for ever; TextCmdReplace turns that away.
EFI_STATUS ReplaceAll(const PoolString& Find, const PoolString& With) {
  FileBufferState& B = gFileBuffer;
  UINTN Start = B.FilePosition.Column - 1;
  for (TextLine* Line = B.CurrentLine; Line != nullptr; Line = Line->Next, Start = 0) {
    if (Start > Line->Size) Start = Line->Size;
    while (const CHAR16* const Hit = StrStr(Line->Buffer + Start, Find.CStr())) {
      const UINTN Index = static_cast<UINTN>(Hit - Line->Buffer);
      RETURN_IF_ERROR(ReplaceAt(*Line, Index, Find.Length(), With));
      // Goes on behind the inserted text, so replacing "a" with "aa" does not find its own result
      // again.
      Start = Index + With.Length();
    }
  }
  B.FileModified = true;
  gTextEditor.FullRedraw = true;
  FileBufferDraw();
  return EFI_SUCCESS;
}

EFI_STATUS StoreAs(const CHAR16* Name) {
  // FileBufferStore skips an unchanged text under its own name; setting the flag makes an explicit
  // save write anyway.
  gFileBuffer.FileModified = true;
  return FileBufferStore(Name);
}

}  // namespace

EFI_STATUS TextCmdExit() {
  if (!gFileBuffer.FileModified) {
    gTextEditor.Exit = true;
    return EFI_SUCCESS;
  }
  CHAR16 Choice = 0;
  const EFI_STATUS Asked = EditorAskChoice(kSaveQuestion, u"ync", Choice);
  // ESC and "c" both keep the editor open with the changes intact.
  if (Asked == EFI_NOT_READY || (!EFI_ERROR(Asked) && Choice == u'c')) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  if (Choice == u'n') {
    gTextEditor.Exit = true;
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(FileBufferStore(gFileBuffer.FileName.CStr()));
  // A read-only file refuses the store and keeps its changes: stay.
  if (!gFileBuffer.FileModified) gTextEditor.Exit = true;
  return EFI_SUCCESS;
}

EFI_STATUS TextCmdOpen() {
  if (gFileBuffer.FileModified) {
    CHAR16 Choice = 0;
    const EFI_STATUS Asked = EditorAskChoice(kSaveQuestion, u"ync", Choice);
    if (Asked == EFI_NOT_READY || (!EFI_ERROR(Asked) && Choice == u'c')) return EFI_SUCCESS;
    RETURN_IF_ERROR(Asked);
    // "n" falls through: the changes are given up when another file is loaded.
    if (Choice == u'y') {
      RETURN_IF_ERROR(FileBufferStore(gFileBuffer.FileName.CStr()));
      TextEditorRedrawTitle();
    }
  }
  const EFI_STATUS Asked = AskNotEmpty(u"File Name to Open: ", 100);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  if (EFI_ERROR(Asked)) {
    ReloadQuietly();
    return Asked;
  }
  const PoolString Name = CopyAnswer();
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (!EditorNameIsValid(Name.CStr())) {
    ReloadQuietly();
    StatusBarPost(u"Invalid File Name");
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(FileBufferLoad(Name.CStr(), false))) {
    // The load's own message stays.
    PoolString Message = PoolString::CopyOf(StatusBarMessage());
    // The message was copied first because the reload can post one of its own.
    ReloadQuietly();
    if (Message) StatusBarPost(Message.CStr());
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextCmdFileType() {
  FileBufferState& B = gFileBuffer;
  if (B.ReadOnly) return StatusBarPost(u"Read Only File Can Not Be Modified");
  // Only the flag changes. The lines are CHAR16 in memory in either case, and WriteText applies
  // the encoding on the next save.
  B.FileType = B.FileType == TextFileType::Ucs2 ? TextFileType::Ascii : TextFileType::Ucs2;
  B.FileModified = true;
  return EFI_SUCCESS;
}

EFI_STATUS TextCmdCutLine() {
  FileBufferState& B = gFileBuffer;
  if (B.ReadOnly) {
    TextLineFree(gTextClipboard);
    gTextClipboard = nullptr;
    return StatusBarPost(u"Read Only File Can Not Be Modified");
  }
  TextLine* const Cut = B.CurrentLine;
  if (Cut->Next == nullptr) {
    if (Cut->Size == 0) return StatusBarPost(u"Nothing to Cut");
    // The last line is followed by a new empty one before it is cut, so the buffer keeps at least
    // one line and Cut->Next is valid below.
    if (FileBufferAddLine() == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  // Has to come before the unlinking, which clears Cut->Next. The row number stays the same, since
  // the line below moves up into it.
  B.CurrentLine = Cut->Next;
  FileBufferUnlink(Cut);
  FileBufferMoveCursor(B.FilePosition.Row, 1);
  B.FileModified = true;
  gTextEditor.FullRedraw = true;
  TextLineFree(gTextClipboard);
  // The cut line itself becomes the clipboard, so no copy is needed that could fail.
  gTextClipboard = Cut;
  return EFI_SUCCESS;
}

EFI_STATUS TextCmdPasteLine() {
  FileBufferState& B = gFileBuffer;
  if (gTextClipboard == nullptr) return StatusBarPost(u"No Line to Paste");
  if (B.ReadOnly) return StatusBarPost(u"Read Only File Can Not Be Modified");
  // A copy is inserted, so the same line can be pasted again. It goes above the current line and
  // takes over its row.
  TextLine* const Copy =
      TextLineCreate({gTextClipboard->Buffer, gTextClipboard->Size}, gTextClipboard->Ending);
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  FileBufferLinkBefore(Copy, B.CurrentLine);
  B.CurrentLine = Copy;
  FileBufferMoveCursor(B.FilePosition.Row, 1);
  B.FileModified = true;
  gTextEditor.FullRedraw = true;
  return EFI_SUCCESS;
}

EFI_STATUS TextCmdSearch() {
  const EFI_STATUS Asked = EditorAsk(u"Enter Search String: ", 40);
  if (Asked == EFI_NOT_READY || (!EFI_ERROR(Asked) && InputBarAnswer()[0] == 0)) {
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Asked);
  const PoolString Find = CopyAnswer();
  if (!Find) return EFI_OUT_OF_RESOURCES;
  // The first round accepts a match at the cursor, later ones start behind the last match: "aa" in
  // "aaaa" is found at columns 1 and 3, not at 2.
  for (UINTN Offset = 0;; Offset = Find.Length()) {
    FileBufferSnapshot();
    if (FileBufferFind(Find.CStr(), Offset) != EFI_SUCCESS) {
      return StatusBarPost(u"Search String Not Found");
    }
    FileBufferDraw();
    CHAR16 Choice = 0;
    const EFI_STATUS Next = EditorAskChoice(kFindNext, u"yn", Choice);
    if (Next == EFI_NOT_READY || (!EFI_ERROR(Next) && Choice == u'n')) return EFI_SUCCESS;
    RETURN_IF_ERROR(Next);
  }
}

EFI_STATUS TextCmdReplace() {
  FileBufferState& B = gFileBuffer;
  EFI_STATUS Asked = EditorAsk(u"Enter Search String: ", 40);
  if (Asked == EFI_NOT_READY || (!EFI_ERROR(Asked) && InputBarAnswer()[0] == 0)) {
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Asked);
  const PoolString Find = CopyAnswer();
  if (!Find) return EFI_OUT_OF_RESOURCES;
  // An empty answer is allowed here and deletes the matches.
  Asked = EditorAsk(u"Replace With: ", 40);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  const PoolString With = CopyAnswer();
  if (!With) return EFI_OUT_OF_RESOURCES;
  for (UINTN Offset = 0;;) {
    FileBufferSnapshot();
    if (FileBufferFind(Find.CStr(), Offset) != EFI_SUCCESS) {
      return StatusBarPost(u"Search String Not Found");
    }
    FileBufferDraw();
    CHAR16 Choice = 0;
    Asked = EditorAskChoice(u"Replace (Yes/No/All/Cancel) ?", u"ynac", Choice);
    if (Asked == EFI_NOT_READY || (!EFI_ERROR(Asked) && Choice == u'c')) return EFI_SUCCESS;
    RETURN_IF_ERROR(Asked);
    Offset = Find.Length();
    if (Choice != u'n') {
      // Checked only once a change is wanted, so a read-only file can still be searched with this
      // command.
      if (B.ReadOnly) return StatusBarPost(u"Read Only File Can Not Be Modified");
      if (Choice == u'a') return ReplaceAll(Find, With);
      // FileBufferFind has left the cursor on the match, so the current line and Column - 1 give
      // its place.
      RETURN_IF_ERROR(ReplaceAt(*B.CurrentLine, B.FilePosition.Column - 1, Find.Length(), With));
      // The search goes on right after the new text, which may be empty.
      Offset = With.Length();
      gTextEditor.RowRedraw = true;
      B.FileModified = true;
      TextEditorRedrawTitle();
      FileBufferDraw();
    }
    const EFI_STATUS Next = EditorAskChoice(kFindNext, u"yn", Choice);
    if (Next == EFI_NOT_READY || (!EFI_ERROR(Next) && Choice == u'n')) return EFI_SUCCESS;
    RETURN_IF_ERROR(Next);
  }
}

EFI_STATUS TextCmdGoToLine() {
  const EFI_STATUS Asked = EditorAsk(u"Go To Line: ", 6);
  if (Asked == EFI_NOT_READY || (!EFI_ERROR(Asked) && InputBarAnswer()[0] == 0)) {
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Asked);
  const UINTN Line = ShellLibTextToUintn(InputBarAnswer());
  // Rows count from 1, so 0 is refused as well as a number past the last line;
  // FileBufferMoveCursor needs a row that exists.
  if (Line == 0 || Line > gFileBuffer.NumLines) return StatusBarPost(u"No Such Line");
  FileBufferMoveCursor(Line, 1);
  gTextEditor.FullRedraw = true;
  return EFI_SUCCESS;
}

EFI_STATUS TextCmdSave() {
  FileBufferState& B = gFileBuffer;
  const PoolString Question = EditorSaveQuestion(B.FileName.CStr());
  if (!Question) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Asked = EditorAsk(Question.CStr(), 100);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  // An empty answer stands for the current name.
  const PoolString Name =
      PoolString::CopyOf(InputBarAnswer()[0] != 0 ? InputBarAnswer() : B.FileName.CStr());
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (!EditorNameIsValid(Name.CStr())) return StatusBarPost(u"Invalid File Name");
  // Compared without regard to case, so the current file's name typed in other letters is saved
  // without the overwrite question.
  if (ShellLibStriColl(Name.CStr(), B.FileName.CStr()) == 0) {
    if (B.ReadOnly) return StatusBarPost(u"Access Denied");
    return StoreAs(Name.CStr());
  }
  if (ShellLibPathExists(Name.CStr()) == EFI_NOT_FOUND) return StoreAs(Name.CStr());
  SHELL_FILE_HANDLE Handle = nullptr;
  // Opened only to read the attributes, and closed again before the question is asked.
  if (EFI_ERROR(ShellLibOpenFileByName(Name.CStr(), &Handle, EFI_FILE_MODE_READ, 0))) {
    return StatusBarPost(u"Open Failed");
  }
  const PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(Handle);
  ShellLibCloseFile(&Handle);
  if (!Info) return StatusBarPost(u"Access Denied");
  if ((Info->Attribute & EFI_FILE_READ_ONLY) != 0)
    return StatusBarPost(u"Access Denied - Read Only");
  CHAR16 Choice = 0;
  const EFI_STATUS Overwrite =
      EditorAskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"ync", Choice);
  // "n" and "c" have the same effect here: nothing is written and the text stays modified if it
  // was.
  if (Overwrite == EFI_NOT_READY || (!EFI_ERROR(Overwrite) && Choice != u'y')) return EFI_SUCCESS;
  RETURN_IF_ERROR(Overwrite);
  return StoreAs(Name.CStr());
}
