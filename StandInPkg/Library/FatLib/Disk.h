// A block device as an array of bytes, behind a write-back cache.
#pragma once

#include <Protocol/BlockIo.h>
#include <Support/PoolPtr.h>

namespace Fat {

// Everything fails as the device does, with EFI_VOLUME_CORRUPTED for a range beyond its end, and
// with EFI_NO_MEDIA after Detach.
class Disk {
 public:
  static constexpr UINTN kLineSize = 16 * 1024;

  // The block size must divide kLineSize.
  explicit Disk(EFI_BLOCK_IO_PROTOCOL& Device);

  UINT64 Size() const { return mSize; }
  bool IsReadOnly() const { return mIsReadOnly; }

  // Whether the medium that was mounted is still there.
  EFI_STATUS CheckMedium() const;

  EFI_STATUS Read(UINT64 Offset, UINTN Size, void* Buffer);
  EFI_STATUS Write(UINT64 Offset, UINTN Size, const void* Buffer);
  EFI_STATUS Zero(UINT64 Offset, UINT64 Size) { return Write(Offset, Size, nullptr); }

  // Returns once everything written is on the medium.
  EFI_STATUS Flush();

  void Detach() { mDevice = nullptr; }

 private:
  static constexpr UINTN kLineCount = 32;
  // Lines read at once when a miss follows the one before: a file read in small pieces from a disk
  // far away pays one round trip for these, not one a line.
  static constexpr UINTN kAheadLines = 8;
  static constexpr UINT64 kNowhere = ~UINT64{0};

  struct Line {
    UINT64 Start = kNowhere;
    UINT64 LastUse = 0;
    UINTN DirtyBegin = kLineSize;
    UINTN DirtyEnd = 0;
    PoolPtr<UINT8> Bytes;
  };

  EFI_STATUS CheckRange(UINT64 Offset, UINT64 Size) const;
  UINTN UncachedSize(UINT64 Offset, UINTN Size, const void* Buffer);
  Line* Find(UINT64 Start);
  EFI_STATUS Fetch(UINT64 Start, Line*& Result);
  EFI_STATUS Victim(Line*& Result);
  UINTN ReadAhead(UINT64 Start);
  EFI_STATUS WriteBack(Line& Cached);

  EFI_BLOCK_IO_PROTOCOL* mDevice;
  UINT32 mMediaId;
  UINT32 mBlockSize;
  UINT64 mSize;
  bool mIsReadOnly;
  bool mNeedsFlush = false;
  UINT64 mClock = 0;
  Line mLines[kLineCount];
  Line* mLastUsed = mLines;
  UINT64 mNextMiss = kNowhere;  // The line after those that the last miss read.
  PoolPtr<UINT8> mAhead;        // kAheadLines lines, for one read of several.
};

}  // namespace Fat
