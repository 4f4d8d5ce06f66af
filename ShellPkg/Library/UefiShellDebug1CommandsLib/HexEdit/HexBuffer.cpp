// The hex editor's buffer: 16-byte lines, the cursor, and loading and storing for files, block
// ranges and memory.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>

#include "HexEditor.h"

HexBufferImage gHexImage;
HexBufferSnapshot gHexBackup;
HexEditorState gHexEditor;

namespace {

HexLine* Checked(HexLine* Line) {
  if (Line != nullptr) ASSERT(Line->Signature == kHexLineSignature);
  return Line;
}

void ResetView() {
  HexBufferImage& B = gHexImage;
  B.DisplayPosition = {2, 10};
  B.MousePosition = {2, 10};
  B.LowVisibleRow = 1;
  B.HighBits = true;
  B.BufferPosition = {1, 1};
}

// Steps 6 to 8 of every load.
EFI_STATUS FinishLoad(HexSourceKind Kind, bool Quiet) {
  HexBufferImage& B = gHexImage;
  ResetView();
  B.BufferType = Kind;
  if (!Quiet) {
    StatusBarPostFormat(u"%d Lines Read", B.NumLines);
    gHexEditor.SelectStart = gHexEditor.SelectEnd = 0;
  }
  B.CurrentLine = B.Lines != nullptr ? B.Lines : HexImageAddLine();
  if (B.CurrentLine == nullptr) return EFI_OUT_OF_RESOURCES;
  B.Modified = false;
  gHexEditor.FullRedraw = true;
  gHexEditor.MouseRedraw = true;
  return EFI_SUCCESS;
}

// The block device that map name Name stands for.
EFI_STATUS FindBlockIo(const CHAR16* Name, EFI_BLOCK_IO_PROTOCOL*& BlockIo) {
  const EFI_DEVICE_PATH_PROTOCOL* Path = ShellLibShell()->GetDevicePathFromMap(Name);
  if (Path == nullptr) return EFI_INVALID_PARAMETER;
  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(gBS->LocateDevicePath(&EFI_BLOCK_IO_PROTOCOL::kGuid, &Path, &Handle));
  void* Interface = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &Interface, gImageHandle,
                                    nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL*>(Interface);
  return EFI_SUCCESS;
}

// A buffer of Size bytes aligned for the device.
struct AlignedBuffer {
  PoolPtr<UINT8> Storage;
  UINT8* Data = nullptr;
  bool Allocate(UINTN Size, UINTN Align) {
    if (Align == 0) Align = 1;
    Storage = PoolPtr<UINT8>::Zeroed(Size + Align);
    if (!Storage) return false;
    const UINTN Start = reinterpret_cast<UINTN>(Storage.Get());
    Data = reinterpret_cast<UINT8*>((Start + Align - 1) / Align * Align);
    return true;
  }
};

}  // namespace

HexLine* HexImageAddLine() {
  HexBufferImage& B = gHexImage;
  auto* const Line = static_cast<HexLine*>(AllocZeroPool(sizeof(HexLine)));
  if (Line == nullptr) return nullptr;
  Line->Signature = kHexLineSignature;
  Line->Previous = B.Last;
  if (B.Last != nullptr) {
    B.Last->Next = Line;
  } else {
    B.Lines = Line;
  }
  B.Last = Line;
  ++B.NumLines;
  return Line;
}

void HexImageDropLines() {
  HexBufferImage& B = gHexImage;
  for (HexLine* Line = B.Lines; Line != nullptr;) {
    HexLine* const Next = Checked(Line)->Next;
    ReleasePool(Line);
    Line = Next;
  }
  B.Lines = B.Last = B.CurrentLine = nullptr;
  B.NumLines = 0;
}

EFI_STATUS HexImageFromBytes(const UINT8* Bytes, UINTN Count) {
  UINTN Done = 0;
  while (Done < Count) {
    HexLine* const Line = HexImageAddLine();
    if (Line == nullptr) return EFI_OUT_OF_RESOURCES;
    Line->Size = Count - Done < kHexLineBytes ? Count - Done : kHexLineBytes;
    __builtin_memcpy(Line->Buffer, Bytes + Done, Line->Size);
    Done += Line->Size;
  }
  if (Count == 0 || gHexImage.Last->Size == kHexLineBytes) {
    if (HexImageAddLine() == nullptr) return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

void HexImageToBytes(UINT8* Destination, UINTN Size) {
  UINTN Done = 0;
  for (const HexLine* Line = gHexImage.Lines; Line != nullptr && Done < Size; Line = Line->Next) {
    const UINTN Count = Size - Done < Line->Size ? Size - Done : Line->Size;
    __builtin_memcpy(Destination + Done, Line->Buffer, Count);
    Done += Count;
  }
}

UINTN HexImageTotalSize() {
  const HexBufferImage& B = gHexImage;
  return B.NumLines == 0 ? 0 : (B.NumLines - 1) * kHexLineBytes + B.Last->Size;
}

HexLine* HexImageLineAt(INTN Count) {
  HexLine* Line = gHexImage.CurrentLine;
  for (; Line != nullptr && Count > 0; --Count) Line = Checked(Line->Next);
  for (; Line != nullptr && Count < 0; ++Count) Line = Checked(Line->Previous);
  return Line;
}

HexLine* HexImageLineNumber(UINTN Row) {
  HexLine* Line = gHexImage.Lines;
  for (UINTN At = 1; Line != nullptr && At < Row; ++At) Line = Checked(Line->Next);
  return Line;
}

void HexImageMoveCursor(UINTN Row, UINTN Column, bool High) {
  HexBufferImage& B = gHexImage;
  B.HighBits = High;
  const UINTN Low = B.LowVisibleRow;
  const UINTN OldRow = B.BufferPosition.Row;
  if (Row >= Low && Row <= Low + gEditorScreen.Rows - 3) {
    B.DisplayPosition.Row = B.DisplayPosition.Row + Row - OldRow;
  } else if (Row < Low && B.DisplayPosition.Row > Row + 1) {
    B.DisplayPosition.Row = Row + 1;
  }
  B.BufferPosition = {Row, Column};
  B.LowVisibleRow = Row - B.DisplayPosition.Row + 2;
  B.DisplayPosition.Column = HexNibbleColumn(Column, High);
  if (HexLine* const Line = HexImageLineAt(static_cast<INTN>(Row) - static_cast<INTN>(OldRow))) {
    B.CurrentLine = Line;
  }
}

void HexImageMoveToOffset(UINTN Offset) {
  HexImageMoveCursor(Offset / kHexLineBytes + 1, Offset % kHexLineBytes + 1, true);
}

UINTN HexImageCursorOffset() {
  const HexPosition& P = gHexImage.BufferPosition;
  return (P.Row - 1) * kHexLineBytes + P.Column - 1;
}

namespace {

// Rebuilds the lines from Bytes with the cursor first put on Anchor, a byte that still exists
// afterwards, so that the walk to the current line stays within the list.
EFI_STATUS Rebuild(const UINT8* Bytes, UINTN Count, UINTN Anchor) {
  HexBufferImage& B = gHexImage;
  HexImageMoveToOffset(Anchor);
  HexImageDropLines();
  const EFI_STATUS Status = HexImageFromBytes(Bytes, Count);
  B.CurrentLine = HexImageLineNumber(B.BufferPosition.Row);
  if (B.CurrentLine == nullptr) {
    B.CurrentLine = B.Last;
    B.BufferPosition.Row = B.NumLines;
  }
  return Status;
}

}  // namespace

void HexImageDeleteBytes(UINTN Offset, UINTN Count, UINT8* Out) {
  const UINTN Total = HexImageTotalSize();
  if (Total == 0 || Count > Total || Offset > Total - Count) return;
  // The cursor moves before the rebuild: its offset is taken first.
  UINTN Cursor = HexImageCursorOffset();
  const PoolPtr<UINT8> Bytes = PoolPtr<UINT8>::Zeroed(Total + 1);
  if (!Bytes) return;
  HexImageToBytes(Bytes.Get(), Total);
  if (Out != nullptr) __builtin_memcpy(Out, Bytes.Get() + Offset, Count);
  __builtin_memmove(Bytes.Get() + Offset, Bytes.Get() + Offset + Count, Total - Offset - Count);
  Rebuild(Bytes.Get(), Total - Count, Offset == 0 ? 0 : Offset - 1);
  if (Cursor >= Offset + Count) {
    Cursor -= Count;
  } else if (Cursor >= Offset) {
    Cursor = Offset;
  }
  HexImageMoveToOffset(Cursor);
}

EFI_STATUS HexImageInsertBytes(const UINT8* Inserted, UINTN Count) {
  const UINTN Total = HexImageTotalSize();
  const UINTN Cursor = HexImageCursorOffset();
  const PoolPtr<UINT8> Bytes = PoolPtr<UINT8>::Zeroed(Total + Count + 1);
  // The buffer stays as it is, and so does the editor with it.
  if (!Bytes) return EFI_SUCCESS;
  HexImageToBytes(Bytes.Get(), Total);
  __builtin_memmove(Bytes.Get() + Cursor + Count, Bytes.Get() + Cursor, Total - Cursor);
  __builtin_memcpy(Bytes.Get() + Cursor, Inserted, Count);
  const EFI_STATUS Status = Rebuild(Bytes.Get(), Total + Count, Cursor == 0 ? 0 : Cursor - 1);
  HexImageMoveToOffset(Cursor + Count);
  return Status;
}

EFI_STATUS FileImageLoad(const CHAR16* Name, bool Quiet) {
  HexBufferImage& B = gHexImage;
  EFI_STATUS Status = EFI_SUCCESS;
  PoolPtr<UINT8> Bytes;
  UINTN Size = 0;
  bool ReadOnly = false;
  SHELL_FILE_HANDLE Handle = nullptr;
  if (Name == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    Status = ShellLibOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ, 0);
  }
  if (Status == EFI_NOT_FOUND) {
    constexpr UINT64 kCreate = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
    Status = ShellLibOpenFileByName(Name, &Handle, kCreate, 0);
    if (!EFI_ERROR(Status)) {
      Status = ShellLibDeleteFile(&Handle);
      if (Status == EFI_WARN_DELETE_FAILURE) Status = EFI_ACCESS_DENIED;
    }
    Bytes = PoolPtr<UINT8>::Zeroed(1);
    if (!EFI_ERROR(Status) && !Bytes) Status = EFI_OUT_OF_RESOURCES;
  } else if (!EFI_ERROR(Status)) {
    const PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(Handle);
    if (Handle == nullptr || !Info) {
      Status = EFI_LOAD_ERROR;
    } else if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      Status = EFI_INVALID_PARAMETER;
    } else {
      ReadOnly = (Info->Attribute & EFI_FILE_READ_ONLY) != 0;
      Size = static_cast<UINTN>(Info->FileSize);
      Bytes = PoolPtr<UINT8>::Zeroed(Size + 1);
      if (!Bytes) {
        Status = EFI_OUT_OF_RESOURCES;
      } else if (EFI_ERROR(ShellLibReadFile(Handle, &Size, Bytes.Get()))) {
        Status = EFI_LOAD_ERROR;
      }
    }
    if (Handle != nullptr) ShellLibCloseFile(&Handle);
  }
  if (EFI_ERROR(Status)) {
    StatusBarPostFormat(u"Read error on file %s: %r", Name != nullptr ? Name : u"", Status);
    return Status;
  }
  B.File.ReadOnly = ReadOnly;
  B.File.FileSize = Size;
  if (B.File.FileName != Name) {
    PoolString Copy = PoolString::CopyOf(Name);
    if (!Copy) return EFI_OUT_OF_RESOURCES;
    B.File.FileName = std::move(Copy);
  }
  HexImageDropLines();
  Status = HexImageFromBytes(Bytes.Get(), Size);
  if (EFI_ERROR(Status)) {
    StatusBarPost(u"Error parsing file.");
    return Status;
  }
  return FinishLoad(HexSourceKind::File, Quiet);
}

EFI_STATUS DiskImageLoad(const CHAR16* Name, UINTN FirstBlock, UINTN Blocks, bool Quiet) {
  HexBufferImage& B = gHexImage;
  B.BufferType = HexSourceKind::Disk;
  if (ShellLibShell()->GetDevicePathFromMap(Name) == nullptr) {
    StatusBarPost(u"Cannot Find Device");
    return EFI_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  if (const EFI_STATUS Status = FindBlockIo(Name, BlockIo); EFI_ERROR(Status)) {
    StatusBarPost(u"Read Disk Failed");
    return Status;
  }
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo->Media;
  const UINTN BlockSize = Media.BlockSize;
  // The range ends at the last block at most, and its size in bytes must not wrap.
  if (Blocks == 0 || FirstBlock > Media.LastBlock || Blocks - 1 > Media.LastBlock - FirstBlock ||
      BlockSize == 0 || Blocks > static_cast<UINTN>(-1) / BlockSize) {
    StatusBarPost(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  const UINTN Size = Blocks * BlockSize;
  AlignedBuffer Buffer;
  if (!Buffer.Allocate(Size, Media.IoAlign)) {
    StatusBarPost(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, Media.MediaId, FirstBlock, Size, Buffer.Data))) {
    StatusBarPost(u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  HexImageDropLines();
  if (const EFI_STATUS Status = HexImageFromBytes(Buffer.Data, Size); EFI_ERROR(Status)) {
    StatusBarPost(u"Read Disk Failed");
    return Status;
  }
  // A reload passes the record's own name.
  if (Name != B.Disk.Name.CStr()) {
    PoolString Copy = PoolString::CopyOf(Name);
    if (!Copy) return EFI_OUT_OF_RESOURCES;
    B.Disk.Name = std::move(Copy);
  }
  B.Disk.Offset = FirstBlock;
  B.Disk.Size = Blocks;
  B.Disk.BlockSize = BlockSize;
  return FinishLoad(HexSourceKind::Disk, Quiet);
}

EFI_STATUS MemImageLoad(UINTN Address, UINTN Size, bool Quiet) {
  HexBufferImage& B = gHexImage;
  B.BufferType = HexSourceKind::Memory;
  const PoolPtr<UINT8> Bytes = PoolPtr<UINT8>::Zeroed(Size + 1);
  if (!Bytes) {
    StatusBarPost(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (B.Mem.CpuIo == nullptr || EFI_ERROR(B.Mem.CpuIo->Mem.Read(B.Mem.CpuIo, EfiCpuIoWidthUint8,
                                                                Address, Size, Bytes.Get()))) {
    StatusBarPost(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  HexImageDropLines();
  if (const EFI_STATUS Status = HexImageFromBytes(Bytes.Get(), Size); EFI_ERROR(Status)) {
    StatusBarPost(u"Read Memory Failed");
    return Status;
  }
  B.Mem.Offset = Address;
  B.Mem.Size = Size;
  return FinishLoad(HexSourceKind::Memory, Quiet);
}

HexSource HexCurrentSource() {
  const HexBufferImage& B = gHexImage;
  return {B.File.FileName.CStr(), B.Disk.Name.CStr(), B.Disk.Offset, B.Disk.Size,
          B.Mem.Offset,           B.Mem.Size};
}

EFI_STATUS HexImageLoad(const HexSource& Source, HexSourceKind Kind, bool Quiet) {
  gHexImage.BufferType = Kind;
  switch (Kind) {
    case HexSourceKind::File:
      return FileImageLoad(Source.FileName, Quiet);
    case HexSourceKind::Disk:
      return DiskImageLoad(Source.DiskName, Source.FirstBlock, Source.Blocks, Quiet);
    case HexSourceKind::Memory:
      return MemImageLoad(Source.Address, Source.Size, Quiet);
    default:
      return EFI_NOT_FOUND;
  }
}

namespace {

EFI_STATUS StoreMemory(const HexSource& Source) {
  HexBufferImage& B = gHexImage;
  if (!B.Modified) return EFI_SUCCESS;
  const PoolPtr<UINT8> Bytes = PoolPtr<UINT8>::Zeroed(Source.Size + 1);
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  HexImageToBytes(Bytes.Get(), Source.Size);
  if (B.Mem.CpuIo == nullptr ||
      EFI_ERROR(B.Mem.CpuIo->Mem.Write(B.Mem.CpuIo, EfiCpuIoWidthUint8, Source.Address, Source.Size,
                                       Bytes.Get()))) {
    return EFI_LOAD_ERROR;
  }
  B.Modified = false;
  return EFI_SUCCESS;
}

EFI_STATUS StoreDisk(const HexSource& Source) {
  HexBufferImage& B = gHexImage;
  if (!B.Modified) return EFI_SUCCESS;
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  RETURN_IF_ERROR(FindBlockIo(Source.DiskName, BlockIo));
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo->Media;
  const UINTN Size = Source.Blocks * Media.BlockSize;
  AlignedBuffer Buffer;
  if (!Buffer.Allocate(Size, Media.IoAlign)) return EFI_OUT_OF_RESOURCES;
  HexImageToBytes(Buffer.Data, Size);
  if (EFI_ERROR(
          BlockIo->WriteBlocks(BlockIo, Media.MediaId, Source.FirstBlock, Size, Buffer.Data))) {
    return EFI_LOAD_ERROR;
  }
  B.Modified = false;
  return EFI_SUCCESS;
}

struct ByteWriter {
  const UINT8* Bytes;
  UINTN Size;
};

EFI_STATUS WriteBytes(SHELL_FILE_HANDLE Handle, void* Context) {
  const ByteWriter& Out = *static_cast<const ByteWriter*>(Context);
  UINTN Size = Out.Size;
  if (Size == 0) return EFI_SUCCESS;
  return ShellLibWriteFile(Handle, &Size, Out.Bytes);
}

EFI_STATUS StoreFile(const CHAR16* Name) {
  HexBufferImage& B = gHexImage;
  if (B.File.FileName == Name && ShellLibIsFile(Name) == EFI_SUCCESS) {
    if (!B.Modified) return EFI_SUCCESS;
    if (B.File.ReadOnly) {
      StatusBarPost(u"Read Only File Can Not Be Saved");
      return EFI_SUCCESS;
    }
  }
  if (ShellLibIsDirectory(Name) == EFI_SUCCESS) {
    StatusBarPost(u"Directory Can Not Be Saved");
    return EFI_LOAD_ERROR;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  if (ShellLibOpenFileByName(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0) ==
      EFI_SUCCESS) {
    ShellLibCloseFile(&Handle);
  } else if (ShellLibIsFile(Name) == EFI_SUCCESS) {
    StatusBarPost(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  const UINTN Total = HexImageTotalSize();
  const PoolPtr<UINT8> Bytes = PoolPtr<UINT8>::Zeroed(Total + 1);
  if (!Bytes) return EFI_OUT_OF_RESOURCES;
  HexImageToBytes(Bytes.Get(), Total);
  ByteWriter Out{Bytes.Get(), Total};
  EditorSaveFailure Failed = EditorSaveFailure::None;
  const EFI_STATUS Status = EditorReplaceFile(Name, 0, WriteBytes, &Out, Failed);
  if (Failed == EditorSaveFailure::Create) StatusBarPost(u"Create File Failed");
  if (Failed == EditorSaveFailure::Replace) StatusBarPost(u"Write File Failed");
  if (EFI_ERROR(Status)) return Status;
  B.Modified = false;
  StatusBarPostFormat(u"%d Lines Written", B.NumLines);
  if (ShellLibStriColl(Name, B.File.FileName.CStr()) != 0) {
    PoolString Copy = PoolString::CopyOf(Name);
    if (!Copy) return EFI_OUT_OF_RESOURCES;
    B.File.FileName = std::move(Copy);
  }
  B.File.ReadOnly = false;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HexImageStore(const HexSource& Source) {
  const HexSourceKind Kind = gHexImage.BufferType;
  EFI_STATUS Status = EFI_NOT_FOUND;
  switch (Kind) {
    case HexSourceKind::Memory:
      Status = StoreMemory(Source);
      break;
    case HexSourceKind::Disk:
      Status = StoreDisk(Source);
      break;
    case HexSourceKind::File:
      Status = StoreFile(Source.FileName);
      break;
    default:
      break;
  }
  if (EFI_ERROR(Status)) gHexImage.BufferType = Kind;
  return Status;
}

void HexImageSnapshot() {
  const HexBufferImage& B = gHexImage;
  HexBufferSnapshot& S = gHexBackup;
  S.MousePosition = B.MousePosition;
  S.BufferPosition = B.BufferPosition;
  S.LowVisibleRow = B.LowVisibleRow;
  S.HighBits = B.HighBits;
  S.Modified = B.Modified;
  S.BufferType = B.BufferType;
  S.SelectStart = gHexEditor.SelectStart;
  S.SelectEnd = gHexEditor.SelectEnd;
  S.ReadOnly = B.File.ReadOnly;
  S.FileName = PoolString::CopyOf(B.File.FileName.View());
  S.DiskName = PoolString::CopyOf(B.Disk.Name.View());
  S.DiskOffset = B.Disk.Offset;
  S.DiskSize = B.Disk.Size;
  S.MemOffset = B.Mem.Offset;
  S.MemSize = B.Mem.Size;
}
