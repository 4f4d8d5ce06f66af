// The hex editor: its buffer of 16-byte lines, the file, disk or memory range they came from, the
// screen state and the menu commands.
#pragma once

#include <Protocol/CpuIo2.h>
#include <Support/PoolPtr.h>
#include <Support/PoolString.h>

#include "../Edit/EditorFrame.h"

inline constexpr UINTN kHexLineSignature = 0x6C6C6565;
inline constexpr UINTN kHexLineBytes = 16;

enum class HexSourceKind : UINT32 { None = 0, Disk = 3, Memory = 4, File = 5 };

struct HexLine {
  UINTN Signature;
  UINT8 Buffer[kHexLineBytes];
  UINTN Size;
  HexLine* Next;
  HexLine* Previous;
};

struct HexPosition {
  UINTN Row;
  UINTN Column;
  bool operator==(const HexPosition&) const = default;
};

struct HexFileImage {
  PoolString FileName;
  UINTN FileSize = 0;
  bool ReadOnly = false;
};
struct HexDiskImage {
  PoolString Name;
  UINTN BlockSize = 0;
  UINTN Size = 0;    // Blocks.
  UINTN Offset = 0;  // First block.
};
struct HexMemImage {
  EFI_CPU_IO2_PROTOCOL* CpuIo = nullptr;
  UINTN Offset = 0;
  UINTN Size = 0;
};

struct HexBufferImage {
  HexLine* Lines = nullptr;
  HexLine* Last = nullptr;
  UINTN NumLines = 0;
  HexLine* CurrentLine = nullptr;
  HexPosition DisplayPosition{2, 10};
  HexPosition MousePosition{2, 10};
  HexPosition BufferPosition{1, 1};
  UINTN LowVisibleRow = 1;
  bool HighBits = true;
  bool Modified = false;
  HexSourceKind BufferType = HexSourceKind::None;
  HexFileImage File;
  HexDiskImage Disk;
  HexMemImage Mem;
};

// What was on the screen before the last key.
struct HexBufferSnapshot {
  HexPosition MousePosition{};
  HexPosition BufferPosition{};
  UINTN LowVisibleRow = 0;
  bool HighBits = true;
  bool Modified = false;
  HexSourceKind BufferType = HexSourceKind::None;
  UINTN SelectStart = 0;
  UINTN SelectEnd = 0;
  PoolString FileName;
  bool ReadOnly = false;
  PoolString DiskName;
  UINTN DiskOffset = 0;
  UINTN DiskSize = 0;
  UINTN MemOffset = 0;
  UINTN MemSize = 0;
};

struct HexEditorState {
  bool First = false;
  bool Exit = false;
  bool FullRedraw = false;
  bool RowRedraw = false;
  bool MouseRedraw = false;
  // Only the selection changed, by the mouse: the offsets and characters stay as they are.
  bool SelectionOnlyRedraw = false;
  UINTN ColorAttributes = 0;
  // 1-based offsets of the first and last selected byte; 0 is unset.
  UINTN SelectStart = 0;
  UINTN SelectEnd = 0;
  PoolPtr<UINT8> ClipBoard;
  UINTN ClipBoardSize = 0;
};

extern HexBufferImage gHexImage;
extern HexBufferSnapshot gHexBackup;
extern HexEditorState gHexEditor;

HexLine* HexImageAddLine();
void HexImageDropLines();
EFI_STATUS HexImageFromBytes(const UINT8* Bytes, UINTN Count);
// Copies min(total, Size) bytes to Destination.
void HexImageToBytes(UINT8* Destination, UINTN Size);
UINTN HexImageTotalSize();
HexLine* HexImageLineAt(INTN Count);
// The record of line Row (from 1), walked from the first.
HexLine* HexImageLineNumber(UINTN Row);
// The screen column of byte Column's high or low nibble.
constexpr UINTN HexNibbleColumn(UINTN Column, bool High) {
  return (Column <= 8 ? 3 * Column + 7 : 3 * Column + 8) + (High ? 0 : 1);
}
void HexImageMoveCursor(UINTN Row, UINTN Column, bool High);
// Moves the cursor to 0-based Offset, on the high nibble.
void HexImageMoveToOffset(UINTN Offset);
UINTN HexImageCursorOffset();  // 0-based.
// Removes Count bytes at Offset; Out (when given) receives them. Nothing happens when the range
// does not lie within the data.
void HexImageDeleteBytes(UINTN Offset, UINTN Count, UINT8* Out);
// Puts Count bytes before the byte under the cursor, which stays under it. Nothing is put when
// the copy of the bytes cannot be allocated; EFI_OUT_OF_RESOURCES when the lines cannot be built
// again.
EFI_STATUS HexImageInsertBytes(const UINT8* Bytes, UINTN Count);

struct HexSource {
  const CHAR16* FileName;
  const CHAR16* DiskName;
  UINTN FirstBlock;
  UINTN Blocks;
  UINTN Address;
  UINTN Size;
};
// The record's own parameters, for a reload or a store.
HexSource HexCurrentSource();
EFI_STATUS HexImageLoad(const HexSource& Source, HexSourceKind Kind, bool Quiet);
EFI_STATUS HexImageStore(const HexSource& Source);
EFI_STATUS FileImageLoad(const CHAR16* Name, bool Quiet);
EFI_STATUS DiskImageLoad(const CHAR16* Name, UINTN FirstBlock, UINTN Blocks, bool Quiet);
EFI_STATUS MemImageLoad(UINTN Address, UINTN Size, bool Quiet);
void HexImageSnapshot();

// Drawing (the command's file).
void HexImageDraw();
void HexEditorRedrawTitle();

EFI_STATUS HexCmdGoToOffset();
EFI_STATUS HexCmdSave();
EFI_STATUS HexCmdExit();
EFI_STATUS HexCmdSelectStart();
EFI_STATUS HexCmdSelectEnd();
EFI_STATUS HexCmdCut();
EFI_STATUS HexCmdPaste();
EFI_STATUS HexCmdOpenFile();
EFI_STATUS HexCmdOpenDisk();
EFI_STATUS HexCmdOpenMemory();
EFI_STATUS HexEditorShowHelp();
