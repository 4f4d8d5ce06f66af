// The text editor's buffer: lines, the cursor, search, and text files in ASCII or UCS-2 that keep
// each line's own ending.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/ShellFileLib.h>
#include <Library/StringLib.h>
#include <Support/PoolPtr.h>

#include "TextEditor.h"

// Keeps the edited text as a doubly linked list of lines, together with the cursor and the part of
// the text that is on screen. Loading reads the whole file, widens it to CHAR16 where needed,
// splits it into lines and then resets the cursor; storing walks the list and writes it back
// through a buffer. Cursor moves and searches go through FileBufferMoveCursor, which keeps file
// position, screen position and current line in step. Code that links or unlinks lines must set
// CurrentLine itself before it moves the cursor. The state is global, so there is one open text at
// a time.
FileBufferState gFileBuffer;
FileBufferSnapshotState gFileBufferBackup;
TextEditorFlags gTextEditor;
TextLine* gTextClipboard;

namespace {

// Output is gathered up to this many bytes before it goes to the file, so that single characters
// do not each cost a write.
constexpr UINTN kOutputBufferSize = 0x200000;
// Put writes the low byte first, so the file starts with FF FE, the two bytes FileBufferLoad looks
// for.
constexpr CHAR16 kUcs2Tag = 0xFEFF;

// Lets null through, so list walks can wrap each step in it and still stop at the end. The
// assertion catches a pointer that does not lead to a live line.
TextLine* Checked(TextLine* Line) {
  if (Line != nullptr) ASSERT(Line->Signature == kTextLineSignature);
  return Line;
}

}  // namespace

// Returns a line that is not linked yet and belongs to the caller, or null when memory runs out.
// Size does not count the terminating zero: "abc" takes four CHAR16 and has Size 3, with the zero
// coming from the zeroed allocation.
TextLine* TextLineCreate(std::u16string_view Text, LineEnding Ending) {
  auto* const Line = static_cast<TextLine*>(AllocZeroPool(sizeof(TextLine)));
  if (Line == nullptr) return nullptr;
  Line->Buffer = static_cast<CHAR16*>(AllocZeroPool((Text.size() + 1) * sizeof(CHAR16)));
  if (Line->Buffer == nullptr) {
    ReleasePool(Line);
    return nullptr;
  }
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!Text.empty()) __builtin_memcpy(Line->Buffer, Text.data(), Text.size() * sizeof(CHAR16));
  Line->Signature = kTextLineSignature;
  Line->Size = Line->TotalSize = Text.size();
  Line->Ending = Ending;
  return Line;
}

// Does not touch the list: a linked line must be unlinked first, unless the whole list is being
// dropped. Null is accepted, so an empty clipboard can be passed.
void TextLineFree(TextLine* Line) {
  if (Line == nullptr) return;
  if (Line->Buffer != nullptr) ReleasePool(Line->Buffer);
  ReleasePool(Line);
}

// Takes Line into the list in front of Before, or at the end when Before is null. CurrentLine and
// the cursor stay as they are.
void FileBufferLinkBefore(TextLine* Line, TextLine* Before) {
  FileBufferState& B = gFileBuffer;
  Line->Next = Before;
  // Read before Before->Previous is overwritten below, or the link to the line above would be
  // lost.
  Line->Previous = Before != nullptr ? Before->Previous : B.Last;
  if (Line->Previous != nullptr) {
    Line->Previous->Next = Line;
  } else {
    B.Lines = Line;
  }
  if (Before != nullptr) {
    Before->Previous = Line;
  } else {
    B.Last = Line;
  }
  ++B.NumLines;
}

// Takes the line out without freeing it; the caller owns it afterwards. If it is the current line,
// the caller must move CurrentLine on first.
void FileBufferUnlink(TextLine* Line) {
  FileBufferState& B = gFileBuffer;
  if (Line->Previous != nullptr) {
    Line->Previous->Next = Line->Next;
  } else {
    B.Lines = Line->Next;
  }
  if (Line->Next != nullptr) {
    Line->Next->Previous = Line->Previous;
  } else {
    B.Last = Line->Previous;
  }
  // A line kept after unlinking, as the clipboard does, must not point back into a list that goes
  // on changing.
  Line->Next = Line->Previous = nullptr;
  --B.NumLines;
}

TextLine* FileBufferAddLine() {
  TextLine* const Line = TextLineCreate({}, LineEnding::None);
  if (Line != nullptr) FileBufferLinkBefore(Line, nullptr);
  return Line;
}

EFI_STATUS FileBufferDropLines() {
  FileBufferState& B = gFileBuffer;
  for (TextLine* Line = B.Lines; Line != nullptr;) {
    // Next has to be read before the line that holds it is freed.
    TextLine* const Next = Checked(Line)->Next;
    TextLineFree(Line);
    Line = Next;
  }
  B.Lines = B.Last = B.CurrentLine = nullptr;
  B.NumLines = 0;
  return EFI_SUCCESS;
}

// Position counts from 1; zero or a value past the end changes nothing. The loop also moves the
// terminating zero: removing position 2 of "abc" copies the c and then the zero, leaving "ac" with
// Size 2.
void LineRemoveChar(TextLine& Line, UINTN Position) {
  if (Position == 0 || Position > Line.Size) return;
  for (UINTN Index = Position - 1; Index < Line.Size; ++Index)
    Line.Buffer[Index] = Line.Buffer[Index + 1];
  --Line.Size;
}

// Second is only read, so the caller still has to unlink and free it, and First keeps its own
// ending. When memory runs out, First is unchanged, as its old buffer is released only after both
// parts are copied.
EFI_STATUS LineAppendLine(TextLine& First, const TextLine& Second) {
  // By size: a line read from a file may hold a zero character.
  const UINTN Size = First.Size + Second.Size;
  auto* const Joined = static_cast<CHAR16*>(AllocZeroPool((Size + 1) * sizeof(CHAR16)));
  if (Joined == nullptr) return EFI_OUT_OF_RESOURCES;
  if (First.Size != 0) __builtin_memcpy(Joined, First.Buffer, First.Size * sizeof(CHAR16));
  if (Second.Size != 0) {
    __builtin_memcpy(Joined + First.Size, Second.Buffer, Second.Size * sizeof(CHAR16));
  }
  ReleasePool(First.Buffer);
  First.Buffer = Joined;
  First.Size = First.TotalSize = Size;
  return EFI_SUCCESS;
}

TextLine* FileBufferLinesDown(UINTN Count, TextLine* Line) {
  for (; Line != nullptr && Count > 0; --Count) Line = Checked(Line->Next);
  return Line;
}

TextLine* FileBufferLinesUp(UINTN Count, TextLine* Line) {
  for (; Line != nullptr && Count > 0; --Count) Line = Checked(Line->Previous);
  return Line;
}

// Count is relative to the current line: 0 is that line, negative goes up. The result is null when
// the walk leaves the list.
TextLine* FileBufferLineAt(INTN Count) {
  return Count >= 0 ? FileBufferLinesDown(static_cast<UINTN>(Count), gFileBuffer.CurrentLine)
                    : FileBufferLinesUp(static_cast<UINTN>(-Count), gFileBuffer.CurrentLine);
}

void FileBufferMoveCursor(UINTN Row, UINTN Column) {
  FileBufferState& B = gFileBuffer;
  const UINTN Rows = gEditorScreen.Rows;
  const UINTN Columns = gEditorScreen.Columns;
  const UINTN OldRow = B.FilePosition.Row;
  const UINTN Low = B.LowVisibleRange.Row;
  if (Row >= Low && Row <= Low + Rows - 3) {
    B.DisplayPosition.Row = B.DisplayPosition.Row + Row - OldRow;
  } else if (Row < Low) {
    // Keeps the top line from falling below 1: a jump to row 3 from screen row 10 lowers the
    // screen row to 4, which gives 3 - 4 + 2 = 1.
    if (B.DisplayPosition.Row > Row + 1) B.DisplayPosition.Row = Row + 1;
  }
  B.FilePosition.Row = Row;
  B.LowVisibleRange.Row = Row - B.DisplayPosition.Row + 2;

  const UINTN LowColumn = B.LowVisibleRange.Column;
  if (Column >= LowColumn && Column <= LowColumn + Columns - 1) {
    B.DisplayPosition.Column = B.DisplayPosition.Column + Column - B.FilePosition.Column;
  } else if (Column < LowColumn) {
    if (B.DisplayPosition.Column > Column) B.DisplayPosition.Column = Column;
  } else {
    // Past the right edge the cursor sits in the last column: with 80 columns, column 100 makes
    // the first visible column 100 - 80 + 1 = 21.
    B.DisplayPosition.Column = Columns;
  }
  B.FilePosition.Column = Column;
  B.LowVisibleRange.Column = Column - B.DisplayPosition.Column + 1;

  // The line is found by its distance from the old row, so CurrentLine must still match the old
  // FilePosition.Row on entry.
  if (TextLine* const Line = FileBufferLineAt(static_cast<INTN>(Row) - static_cast<INTN>(OldRow))) {
    B.CurrentLine = Line;
  }
}

void FileBufferCursorRight() {
  const FileBufferState& B = gFileBuffer;
  const TextLine* const Line = B.CurrentLine;
  if (Line == nullptr || Line->Buffer == nullptr) return;
  // The cursor may stand one past the last character, where text is appended: "ab" has columns 1
  // to 3, and only from 3 does it go on to the next line.
  if (B.FilePosition.Column <= Line->Size) {
    FileBufferMoveCursor(B.FilePosition.Row, B.FilePosition.Column + 1);
  } else if (Line->Next != nullptr) {
    FileBufferMoveCursor(B.FilePosition.Row + 1, 1);
  }
}

void FileBufferCursorLeft() {
  const FileBufferState& B = gFileBuffer;
  if (B.FilePosition.Column > 1) {
    FileBufferMoveCursor(B.FilePosition.Row, B.FilePosition.Column - 1);
  } else if (B.CurrentLine != nullptr && B.CurrentLine->Previous != nullptr) {
    FileBufferMoveCursor(B.FilePosition.Row - 1, B.CurrentLine->Previous->Size + 1);
  }
}

EFI_STATUS FileBufferSetName(const CHAR16* Name) {
  if (!EditorNameIsValid(Name)) return EFI_INVALID_PARAMETER;
  // Copied before the old name is replaced, so a failure keeps the old name and Name may point
  // into it.
  PoolString Copy = PoolString::CopyOf(Name);
  if (!Copy) return EFI_OUT_OF_RESOURCES;
  gFileBuffer.FileName = std::move(Copy);
  return EFI_SUCCESS;
}

namespace {

// A reload passes the buffer's own name; an equal name is left alone without checking or copying
// it again.
EFI_STATUS TakeName(const CHAR16* Name) {
  if (gFileBuffer.FileName == Name) return EFI_SUCCESS;
  return FileBufferSetName(Name);
}

// Splits Text into lines, each with the ending that closed it.
EFI_STATUS SplitLines(std::u16string_view Text) {
  UINTN Start = 0;
  while (Start < Text.size()) {
    UINTN End = Start;
    while (End < Text.size() && Text[End] != u'\r' && Text[End] != u'\n') ++End;
    LineEnding Ending = LineEnding::None;
    UINTN Width = 0;
    if (End < Text.size()) {
      // Two different characters form one ending, two equal ones are two endings: "\r\n" closes
      // one line, while "\n\n" closes one line and then an empty one.
      const bool Pair = End + 1 < Text.size() && Text[End + 1] != Text[End] &&
                        (Text[End + 1] == u'\r' || Text[End + 1] == u'\n');
      if (Text[End] == u'\r') {
        Ending = Pair ? LineEnding::CrLf : LineEnding::Cr;
      } else {
        Ending = Pair ? LineEnding::LfCr : LineEnding::Lf;
      }
      Width = Pair ? 2 : 1;
    }
    TextLine* const Line = TextLineCreate(Text.substr(Start, End - Start), Ending);
    if (Line == nullptr) return EFI_OUT_OF_RESOURCES;
    FileBufferLinkBefore(Line, nullptr);
    Start = End + Width;
    // WriteText puts endings between lines only, so a final ending needs an empty line behind it:
    // "a\n" becomes "a" and "", and is written back as "a\n".
    if (Width != 0 && Start == Text.size() && FileBufferAddLine() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS FinishLoad(bool Quiet) {
  FileBufferState& B = gFileBuffer;
  B.DisplayPosition = {2, 1};
  B.LowVisibleRange = {1, 1};
  B.FilePosition = {1, 1};
  B.MousePosition = {2, 1};
  if (!Quiet && EFI_ERROR(StatusBarPostFormat(u"%d Lines Read", B.NumLines))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // An empty text still gets one line, so that there is a current line to work on. The message
  // above has counted the lines before that, and reports 0.
  B.CurrentLine = B.Lines != nullptr ? B.Lines : FileBufferAddLine();
  if (B.CurrentLine == nullptr) return EFI_OUT_OF_RESOURCES;
  B.FileModified = false;
  gTextEditor.FullRedraw = true;
  gTextEditor.MouseRedraw = true;
  return EFI_SUCCESS;
}

// A name that does not exist yet: the editor starts with no lines if the file could be made there.
EFI_STATUS LoadNewFile(const CHAR16* Name, bool Quiet) {
  constexpr UINT64 kCreate = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellLibOpenFileByName(Name, &Handle, kCreate, 0);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_WRITE_PROTECTED || Status == EFI_ACCESS_DENIED || Status == EFI_NO_MEDIA ||
        Status == EFI_MEDIA_CHANGED) {
      StatusBarPost(u"Access Denied");
    } else if (Status == EFI_VOLUME_CORRUPTED || Status == EFI_VOLUME_FULL ||
               Status == EFI_DEVICE_ERROR) {
      StatusBarPost(u"Disk Error");
    } else {
      StatusBarPost(u"Invalid File Name or Current-working-directory");
    }
    return Status;
  }
  // The file was made only to see whether the name can be written, so it is removed again. A
  // failed delete comes back as a warning, which EFI_ERROR does not catch, hence the conversion to
  // an error.
  Status = ShellLibDeleteFile(&Handle);
  if (Status == EFI_WARN_DELETE_FAILURE) Status = EFI_ACCESS_DENIED;
  if (EFI_ERROR(Status)) {
    StatusBarPost(u"Access Denied");
    return Status;
  }
  gFileBuffer.ReadOnly = false;
  RETURN_IF_ERROR(TakeName(Name));
  FileBufferDropLines();
  gFileBuffer.FileModified = false;
  return FinishLoad(Quiet);
}

}  // namespace

// The old lines and name stay until the new file has been read and decoded, so a failure up to
// then does not cost the text in memory.
EFI_STATUS FileBufferLoad(const CHAR16* Name, bool Quiet) {
  FileBufferState& B = gFileBuffer;
  SHELL_FILE_HANDLE Handle = nullptr;
  const EFI_STATUS Opened = ShellLibOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ, 0);
  if (Opened == EFI_NOT_FOUND) return LoadNewFile(Name, Quiet);
  if (EFI_ERROR(Opened)) {
    StatusBarPost(u"Read File Failed");
    return EFI_LOAD_ERROR;
  }
  if (Handle == nullptr) {
    StatusBarPost(u"Disk Error");
    return EFI_LOAD_ERROR;
  }
  const PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(Handle);
  if (!Info || (Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    ShellLibCloseFile(&Handle);
    if (!Info) {
      StatusBarPost(u"Read File Failed");
      return EFI_LOAD_ERROR;
    }
    StatusBarPost(u"Directory Can Not Be Edited");
    return EFI_INVALID_PARAMETER;
  }
  B.ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
  UINTN Size = static_cast<UINTN>(Info->FileSize);
  // The two spare zero bytes leave room for a CHAR16 terminator and keep the allocation from being
  // empty for an empty file.
  const auto Bytes = PoolPtr<UINT8>::Zeroed(Size + 2);
  if (!Bytes) {
    ShellLibCloseFile(&Handle);
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Read = ShellLibReadFile(Handle, &Size, Bytes.Get());
  ShellLibCloseFile(&Handle);
  if (EFI_ERROR(Read)) {
    StatusBarPost(u"Read File Failed");
    return EFI_LOAD_ERROR;
  }
  // Text only points into Wide or Bytes, so both must live until SplitLines has copied the
  // characters.
  PoolPtr<CHAR16> Wide;
  std::u16string_view Text;
  if (Size >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE) {
    if (Size % 2 != 0) {
      StatusBarPost(u"File Format Wrong");
      return EFI_LOAD_ERROR;
    }
    B.FileType = TextFileType::Ucs2;
    // Skips the tag: a file of 10 bytes holds 10 / 2 - 1 = 4 characters.
    Text = {reinterpret_cast<const CHAR16*>(Bytes.Get()) + 1, Size / 2 - 1};
  } else {
    B.FileType = TextFileType::Ascii;
    Wide = PoolPtr<CHAR16>::Zeroed((Size + 1) * sizeof(CHAR16));
    if (!Wide) return EFI_OUT_OF_RESOURCES;
    // Each byte becomes the character of the same value, so bytes from 0x80 up also return
    // unchanged when Put writes the low byte.
    for (UINTN Index = 0; Index < Size; ++Index) Wide[Index] = Bytes[Index];
    Text = {Wide.Get(), Size};
  }
  RETURN_IF_ERROR(TakeName(Name));
  FileBufferDropLines();
  B.FileModified = false;
  RETURN_IF_ERROR(SplitLines(Text));
  return FinishLoad(Quiet);
}

namespace {

struct TextWriter {
  PoolPtr<UINT8> Buffer;
  UINTN Used = 0;
  UINTN Lines = 0;
};

EFI_STATUS Flush(SHELL_FILE_HANDLE Handle, TextWriter& Out) {
  UINTN Size = Out.Used;
  // Reset before the write, so the buffer counts as empty even when the write fails.
  Out.Used = 0;
  if (Size == 0) return EFI_SUCCESS;
  return ShellLibWriteFile(Handle, &Size, Out.Buffer.Get());
}

EFI_STATUS Put(SHELL_FILE_HANDLE Handle, TextWriter& Out, CHAR16 Character, bool Wide) {
  // Room for two bytes is asked for in both encodings, so a wide character is not split between
  // two flushes.
  if (Out.Used + 2 > kOutputBufferSize) RETURN_IF_ERROR(Flush(Handle, Out));
  Out.Buffer[Out.Used++] = static_cast<UINT8>(Character);
  if (Wide) Out.Buffer[Out.Used++] = static_cast<UINT8>(Character >> 8);
  return EFI_SUCCESS;
}

// Runs as the callback of EditorReplaceFile, with Context pointing to the TextWriter that
// FileBufferStore set up.
EFI_STATUS WriteText(SHELL_FILE_HANDLE Handle, void* Context) {
  TextWriter& Out = *static_cast<TextWriter*>(Context);
  const bool Wide = gFileBuffer.FileType == TextFileType::Ucs2;
  if (Wide) RETURN_IF_ERROR(Put(Handle, Out, kUcs2Tag, true));
  LineEnding Ending = LineEnding::CrLf;
  for (const TextLine* Line = gFileBuffer.Lines; Line != nullptr; Line = Line->Next) {
    // A line without an ending of its own takes the last one seen above it, or CR LF if there was
    // none, so lines added to an LF file also end in LF.
    if (Line->Ending != LineEnding::None) Ending = Line->Ending;
    const UINTN Bytes = Line->Size * (Wide ? 2 : 1);
    // The four extra bytes are for a wide two-character ending. A line longer than the whole
    // buffer still works, because Put flushes as it fills.
    if (kOutputBufferSize - Out.Used < Bytes + 4) RETURN_IF_ERROR(Flush(Handle, Out));
    for (UINTN Index = 0; Index < Line->Size; ++Index) {
      RETURN_IF_ERROR(Put(Handle, Out, Line->Buffer[Index], Wide));
    }
    if (Line->Next != nullptr) {
      const CHAR16 First = Ending == LineEnding::Cr || Ending == LineEnding::CrLf ? u'\r' : u'\n';
      RETURN_IF_ERROR(Put(Handle, Out, First, Wide));
      if (Ending == LineEnding::CrLf) RETURN_IF_ERROR(Put(Handle, Out, u'\n', Wide));
      if (Ending == LineEnding::LfCr) RETURN_IF_ERROR(Put(Handle, Out, u'\r', Wide));
    }
    ++Out.Lines;
  }
  return Flush(Handle, Out);
}

}  // namespace

// An unchanged text under its own name is not written and counts as success. A changed read-only
// one also returns success but keeps FileModified set, which is how callers can tell.
EFI_STATUS FileBufferStore(const CHAR16* Name) {
  FileBufferState& B = gFileBuffer;
  if (B.FileName == Name) {
    if (!B.FileModified) return EFI_SUCCESS;
    if (B.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Saved");
      return EFI_SUCCESS;
    }
  }
  UINT64 Attributes = 0;
  SHELL_FILE_HANDLE Handle = nullptr;
  if (!EFI_ERROR(
          ShellLibOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    const PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(Handle);
    ShellLibCloseFile(&Handle);
    if (Info && (Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      StatusBarPost(u"Directory Can Not Be Saved");
      return EFI_LOAD_ERROR;
    }
    // An existing file's attributes are carried over without the read-only bit; a new file gets 0.
    if (Info) Attributes = Info->Attribute & ~EFI_FILE_READ_ONLY;
  } else if (!EFI_ERROR(ShellLibIsFile(Name))) {
    // It exists but cannot be written.
    StatusBarPost(u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  TextWriter Out;
  Out.Buffer = PoolPtr<UINT8>::Zeroed(kOutputBufferSize);
  if (!Out.Buffer) return EFI_OUT_OF_RESOURCES;
  EditorSaveFailure Failed = EditorSaveFailure::None;
  const EFI_STATUS Status = EditorReplaceFile(Name, Attributes, WriteText, &Out, Failed);
  if (Failed == EditorSaveFailure::Create) StatusBarPost(u"Create File Failed");
  if (Failed == EditorSaveFailure::Replace) StatusBarPost(u"Write File Failed");
  if (EFI_ERROR(Status)) return Status;
  // Cleared as soon as the file is replaced, because the steps below can still fail although the
  // text is already on disk.
  B.FileModified = false;
  if (EFI_ERROR(StatusBarPostFormat(u"%d Lines Written", Out.Lines))) return EFI_OUT_OF_RESOURCES;
  if (B.FileName != Name && EFI_ERROR(FileBufferSetName(Name))) return EFI_OUT_OF_RESOURCES;
  B.ReadOnly = false;
  return EFI_SUCCESS;
}

// Offset is how many characters from the cursor the search starts: 0 accepts a match under the
// cursor, the length of the search text skips it. It runs to the end of the text and does not wrap
// round. From column 3 with Offset 2, Start is 4; a hit at index 6 gives column 3 + 2 + (6 - 4) =
// 7.
EFI_STATUS FileBufferFind(const CHAR16* Text, UINTN Offset) {
  FileBufferState& B = gFileBuffer;
  TextLine* Line = B.CurrentLine;
  if (Line == nullptr) return EFI_NOT_FOUND;
  UINTN Start = B.FilePosition.Column + Offset - 1;
  if (Start > Line->Size) Start = Line->Size;
  if (const CHAR16* const Hit = StrStr(Line->Buffer + Start, Text)) {
    FileBufferMoveCursor(B.FilePosition.Row, B.FilePosition.Column + Offset +
                                                 static_cast<UINTN>(Hit - Line->Buffer - Start));
    gTextEditor.FullRedraw = true;
    return EFI_SUCCESS;
  }
  UINTN Row = B.FilePosition.Row;
  for (Line = Line->Next; Line != nullptr; Line = Checked(Line->Next)) {
    ++Row;
    if (const CHAR16* const Hit = StrStr(Line->Buffer, Text)) {
      FileBufferMoveCursor(Row, static_cast<UINTN>(Hit - Line->Buffer) + 1);
      gTextEditor.FullRedraw = true;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Copies position, name and flags but not the lines. The search commands call it before
// FileBufferFind moves the cursor, so the state before the move is kept.
void FileBufferSnapshot() {
  const FileBufferState& B = gFileBuffer;
  FileBufferSnapshotState& S = gFileBufferBackup;
  S.FileName = PoolString::CopyOf(B.FileName.View());
  S.FileType = B.FileType;
  S.FilePosition = B.FilePosition;
  S.MousePosition = B.MousePosition;
  S.LowVisibleRange = B.LowVisibleRange;
  S.FileModified = B.FileModified;
  S.ModeInsert = B.ModeInsert;
  S.ReadOnly = B.ReadOnly;
}
