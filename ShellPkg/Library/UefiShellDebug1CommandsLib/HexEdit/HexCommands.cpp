// The hex editor's menu commands: go to an offset, save, exit, select, cut and paste, and open a
// file, a block range or a memory range.
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>

#include "HexEditor.h"

namespace {

constexpr CHAR16 kSaveQuestion[] = u"Buffer modified. Save (Yes/No/Cancel) ? ";
constexpr UINT64 kMemoryLimit = 0xFFFFFFFF;

bool IsEscOrChoice(EFI_STATUS Asked, CHAR16 Choice, CHAR16 Wanted) {
  return Asked == EFI_NOT_READY || (!EFI_ERROR(Asked) && Choice == Wanted);
}

// Asks until the answer is a hexadecimal number (and not 0 with NotZero).
EFI_STATUS AskHex(const CHAR16* Question, UINTN Capacity, bool NotZero, UINT64& Value) {
  for (;;) {
    RETURN_IF_ERROR(EditorAsk(Question, Capacity));
    const CHAR16* const Answer = InputBarAnswer();
    if (Answer[0] != 0 && ShellLibIsNumber(Answer, true) &&
        !EFI_ERROR(ShellLibTextToUint64(Answer, &Value, true, false)) && (!NotZero || Value != 0)) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS AskNotEmpty(const CHAR16* Question, UINTN Capacity) {
  for (;;) {
    RETURN_IF_ERROR(EditorAsk(Question, Capacity));
    if (InputBarAnswer()[0] != 0) return EFI_SUCCESS;
  }
}

EFI_STATUS Store() { return HexImageStore(HexCurrentSource()); }

// The previous source, read again.
void RestorePrevious(HexSourceKind Kind) { HexImageLoad(HexCurrentSource(), Kind, true); }

// Asks whether to save a changed buffer first. Done is set when the command ends here.
EFI_STATUS SaveChanges(bool& Done) {
  Done = false;
  if (!gHexImage.Modified) return EFI_SUCCESS;
  CHAR16 Choice = 0;
  const EFI_STATUS Asked = EditorAskChoice(kSaveQuestion, u"ync", Choice);
  if (IsEscOrChoice(Asked, Choice, u'c')) {
    Done = true;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Asked)) {
    Done = true;
    return Asked;
  }
  if (Choice == u'y') {
    const EFI_STATUS Status = Store();
    if (EFI_ERROR(Status)) {
      Done = true;
      return Status;
    }
    // A read-only file keeps its changes: they are not dropped by opening something else.
    if (gHexImage.Modified) {
      Done = true;
      return EFI_SUCCESS;
    }
    HexEditorRedrawTitle();
  }
  return EFI_SUCCESS;
}

bool AtEnd() {
  const HexBufferImage& B = gHexImage;
  return B.CurrentLine->Next == nullptr && B.BufferPosition.Column > B.CurrentLine->Size;
}

EFI_STATUS SaveFile() {
  const HexBufferImage& B = gHexImage;
  const PoolString Question = EditorSaveQuestion(B.File.FileName.CStr());
  if (!Question) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Asked = EditorAsk(Question.CStr(), 100);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  const PoolString Name =
      PoolString::CopyOf(InputBarAnswer()[0] != 0 ? InputBarAnswer() : B.File.FileName.CStr());
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (!EditorNameIsValid(Name.CStr())) return StatusBarPost(u"Invalid File Name");
  if (ShellLibStriColl(Name.CStr(), B.File.FileName.CStr()) == 0) {
    if (B.File.ReadOnly) return StatusBarPost(u"Access Denied");
  } else {
    SHELL_FILE_HANDLE Handle = nullptr;
    if (!EFI_ERROR(ShellLibOpenFileByName(Name.CStr(), &Handle, EFI_FILE_MODE_READ, 0))) {
      const PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(Handle);
      ShellLibCloseFile(&Handle);
      if (Info && (Info->Attribute & EFI_FILE_READ_ONLY) != 0)
        return StatusBarPost(u"Access Denied");
      CHAR16 Choice = 0;
      const EFI_STATUS Overwrite =
          EditorAskChoice(u"File exists. Overwrite (Yes/No/Cancel) ? ", u"ync", Choice);
      if (Overwrite == EFI_NOT_READY || (!EFI_ERROR(Overwrite) && Choice != u'y')) {
        return EFI_SUCCESS;
      }
      RETURN_IF_ERROR(Overwrite);
    }
  }
  HexSource Source = HexCurrentSource();
  Source.FileName = Name.CStr();
  return EFI_ERROR(HexImageStore(Source)) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HexCmdExit() {
  if (!gHexImage.Modified) {
    gHexEditor.Exit = true;
    return EFI_SUCCESS;
  }
  CHAR16 Choice = 0;
  const EFI_STATUS Asked = EditorAskChoice(kSaveQuestion, u"ync", Choice);
  if (IsEscOrChoice(Asked, Choice, u'c')) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  if (Choice == u'n') {
    gHexEditor.Exit = true;
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Store());
  // A read-only file refuses the store and keeps its changes: stay.
  if (!gHexImage.Modified) gHexEditor.Exit = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdSave() {
  const HexSourceKind Kind = gHexImage.BufferType;
  if (Kind == HexSourceKind::File) return SaveFile();
  if (!gHexImage.Modified) return EFI_SUCCESS;
  CHAR16 Choice = 0;
  const EFI_STATUS Asked = EditorAskChoice(
      u"Dangerous to save disk/mem buffer. Save (Yes/No/Cancel) ? ", u"ync", Choice);
  if (Asked == EFI_NOT_READY || (!EFI_ERROR(Asked) && Choice != u'y')) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  const EFI_STATUS Status = Store();
  if (EFI_ERROR(Status)) {
    StatusBarPost(u"BufferSave: Problems Writing");
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdGoToOffset() {
  const EFI_STATUS Asked = AskNotEmpty(u"Go To Offset: ", 8);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  UINT64 Offset = 0;
  const CHAR16* const Answer = InputBarAnswer();
  if (!ShellLibIsNumber(Answer, true) ||
      EFI_ERROR(ShellLibTextToUint64(Answer, &Offset, true, false)) ||
      Offset >= HexImageTotalSize()) {
    return StatusBarPost(u"Invalid Offset");
  }
  HexImageMoveToOffset(static_cast<UINTN>(Offset));
  gHexEditor.FullRedraw = gHexEditor.MouseRedraw = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdSelectStart() {
  HexEditorState& E = gHexEditor;
  const UINTN Place = HexImageCursorOffset() + 1;
  if (AtEnd() || (E.SelectEnd != 0 && E.SelectEnd < Place)) {
    StatusBarPost(u"Invalid Block Start");
    return EFI_LOAD_ERROR;
  }
  E.SelectStart = Place;
  E.FullRedraw = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdSelectEnd() {
  HexEditorState& E = gHexEditor;
  const UINTN Place = HexImageCursorOffset() + 1;
  if (AtEnd()) {
    StatusBarPost(u"Invalid Block End");
    return EFI_LOAD_ERROR;
  }
  if (Place < E.SelectStart) return StatusBarPost(u"Invalid Block End");
  E.SelectEnd = Place;
  E.FullRedraw = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdCut() {
  HexEditorState& E = gHexEditor;
  if (E.SelectStart == 0 || E.SelectEnd == 0) return StatusBarPost(u"No Block is Selected");
  const UINTN Count = E.SelectEnd - E.SelectStart + 1;
  // Deletions since the selection was made may have moved its end past the data.
  if (E.SelectEnd > HexImageTotalSize()) {
    E.SelectStart = E.SelectEnd = 0;
    E.FullRedraw = true;
    return StatusBarPost(u"No Block is Selected");
  }
  auto Bytes = PoolPtr<UINT8>::Zeroed(Count);
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  HexImageDeleteBytes(E.SelectStart - 1, Count, Bytes.Get());
  E.ClipBoard = std::move(Bytes);
  E.ClipBoardSize = Count;
  E.FullRedraw = true;
  gHexImage.Modified = true;
  E.SelectStart = E.SelectEnd = 0;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdPaste() {
  HexEditorState& E = gHexEditor;
  if (!E.ClipBoard || E.ClipBoardSize == 0) return StatusBarPost(u"Nothing to Paste");
  const HexLine& Line = *gHexImage.CurrentLine;
  const bool RowOnly = Line.Next == nullptr && Line.Size + E.ClipBoardSize < kHexLineBytes;
  RETURN_IF_ERROR(HexImageInsertBytes(E.ClipBoard.Get(), E.ClipBoardSize));
  (RowOnly ? E.RowRedraw : E.FullRedraw) = true;
  gHexImage.Modified = true;
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdOpenFile() {
  bool Done = false;
  RETURN_IF_ERROR(SaveChanges(Done));
  if (Done) return EFI_SUCCESS;
  const HexSourceKind Previous = gHexImage.BufferType;
  const EFI_STATUS Asked = AskNotEmpty(u"File Name to Open: ", 100);
  if (EFI_ERROR(Asked)) {
    RestorePrevious(Previous);
    return Asked == EFI_NOT_READY ? EFI_SUCCESS : Asked;
  }
  const PoolString Name = PoolString::CopyOf(InputBarAnswer());
  if (!Name) return EFI_OUT_OF_RESOURCES;
  if (!EditorNameIsValid(Name.CStr())) {
    RestorePrevious(Previous);
    return StatusBarPost(u"Invalid File Name");
  }
  gHexImage.BufferType = HexSourceKind::File;
  if (EFI_ERROR(FileImageLoad(Name.CStr(), false))) {
    const PoolString Message = PoolString::CopyOf(StatusBarMessage());
    RestorePrevious(Previous);
    if (Message) StatusBarPost(Message.CStr());
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdOpenDisk() {
  bool Done = false;
  RETURN_IF_ERROR(SaveChanges(Done));
  if (Done) return EFI_SUCCESS;
  const HexSourceKind Previous = gHexImage.BufferType;
  EFI_STATUS Asked = AskNotEmpty(u"Block Device to Open: ", 100);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  const PoolString Device = PoolString::CopyOf(InputBarAnswer());
  if (!Device) return EFI_OUT_OF_RESOURCES;
  UINT64 First = 0, Blocks = 0;
  Asked = AskHex(u"First Block No.: ", 16, false, First);
  if (!EFI_ERROR(Asked)) Asked = AskHex(u"Number of Blocks: ", 8, true, Blocks);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  gHexImage.BufferType = HexSourceKind::Disk;
  if (EFI_ERROR(DiskImageLoad(Device.CStr(), static_cast<UINTN>(First), static_cast<UINTN>(Blocks),
                              false))) {
    const PoolString Message = PoolString::CopyOf(StatusBarMessage());
    RestorePrevious(Previous);
    if (Message) StatusBarPost(Message.CStr());
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

EFI_STATUS HexCmdOpenMemory() {
  bool Done = false;
  RETURN_IF_ERROR(SaveChanges(Done));
  if (Done) return EFI_SUCCESS;
  const HexSourceKind Previous = gHexImage.BufferType;
  UINT64 Address = 0, Size = 0;
  EFI_STATUS Asked = AskHex(u"Starting Offset: ", 8, false, Address);
  if (!EFI_ERROR(Asked)) Asked = AskHex(u"Buffer Size: ", 8, true, Size);
  if (Asked == EFI_NOT_READY) return EFI_SUCCESS;
  RETURN_IF_ERROR(Asked);
  if (Address > kMemoryLimit || Size - 1 > kMemoryLimit - Address) {
    StatusBarPost(u"Invalid parameter");
    return EFI_LOAD_ERROR;
  }
  gHexImage.BufferType = HexSourceKind::Memory;
  if (EFI_ERROR(MemImageLoad(static_cast<UINTN>(Address), static_cast<UINTN>(Size), false))) {
    StatusBarPost(u"Read Device Error!");
    RestorePrevious(Previous);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}
