// The cache: a few long lines, replaced least recently used first. Transfers of whole lines that
// are not cached go straight to the device. A miss on the line after the last miss reads several
// lines ahead in one transfer.
#include "Disk.h"

#include <algorithm>

#include <Base/Address.h>
#include <Library/MemoryLib.h>

namespace Fat {

Disk::Disk(EFI_BLOCK_IO_PROTOCOL& Device)
    : mDevice(&Device),
      mMediaId(Device.Media->MediaId),
      mBlockSize(Device.Media->BlockSize),
      mSize((Device.Media->LastBlock + 1) * mBlockSize),
      mIsReadOnly(Device.Media->ReadOnly) {}

EFI_STATUS Disk::CheckMedium() const {
  if (mDevice == nullptr || !mDevice->Media->MediaPresent) return EFI_NO_MEDIA;
  return mDevice->Media->MediaId == mMediaId ? EFI_SUCCESS : EFI_MEDIA_CHANGED;
}

EFI_STATUS Disk::CheckRange(UINT64 Offset, UINT64 Size) const {
  RETURN_IF_ERROR(CheckMedium());
  return FitsWithin(Offset, Size, mSize) ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

Disk::Line* Disk::Find(UINT64 Start) {
  if (mLastUsed->Start == Start) return mLastUsed;
  Line* const Found = std::ranges::find(mLines, Start, &Line::Start);
  return Found == mLines + kLineCount ? nullptr : Found;
}

// How much of the front of a transfer can pass the cache by.
UINTN Disk::UncachedSize(UINT64 Offset, UINTN Size, const void* Buffer) {
  const UINT32 Alignment = std::max(mDevice->Media->IoAlign, 1U);
  if (Buffer == nullptr || !IsAligned(ToAddress(Buffer), Alignment)) return 0;
  if (!IsAligned(Offset, kLineSize)) return 0;
  UINTN Total = 0;
  while (Size - Total >= kLineSize && Find(Offset + Total) == nullptr) Total += kLineSize;
  return Total;
}

EFI_STATUS Disk::WriteBack(Line& Cached) {
  if (Cached.DirtyBegin >= Cached.DirtyEnd) return EFI_SUCCESS;
  const UINTN Begin = AlignDown(Cached.DirtyBegin, mBlockSize);
  const UINTN End = AlignUp(Cached.DirtyEnd, mBlockSize);
  RETURN_IF_ERROR(mDevice->WriteBlocks(mDevice, mMediaId, (Cached.Start + Begin) / mBlockSize,
                                       End - Begin, &Cached.Bytes[Begin]));
  Cached.DirtyBegin = kLineSize;
  Cached.DirtyEnd = 0;
  return EFI_SUCCESS;
}

// The least recently used line, written back and emptied.
EFI_STATUS Disk::Victim(Line*& Result) {
  Line* const Found = std::ranges::min_element(mLines, {}, &Line::LastUse);
  RETURN_IF_ERROR(WriteBack(*Found));
  if (!Found->Bytes) Found->Bytes.Reset(static_cast<UINT8*>(AllocPool(kLineSize)));
  if (!Found->Bytes) return EFI_OUT_OF_RESOURCES;
  Found->Start = kNowhere;
  Result = Found;
  return EFI_SUCCESS;
}

// Fills the lines from Start on that a sequential reader will want next, with one device read;
// returns how many lines it cached (0 when it did nothing, and the caller reads one line alone).
UINTN Disk::ReadAhead(UINT64 Start) {
  if (Start != mNextMiss) return 0;
  UINTN Count = 1;
  while (Count < kAheadLines && Start + Count * kLineSize < mSize &&
         Find(Start + Count * kLineSize) == nullptr) {
    ++Count;
  }
  if (Count == 1) return 0;
  if (!mAhead) mAhead.Reset(static_cast<UINT8*>(AllocPool(kAheadLines * kLineSize)));
  const UINT64 Size = std::min<UINT64>(Count * kLineSize, mSize - Start);
  if (!mAhead ||
      EFI_ERROR(mDevice->ReadBlocks(mDevice, mMediaId, Start / mBlockSize, Size, mAhead.Get()))) {
    return 0;
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    Line* Cached = nullptr;
    if (EFI_ERROR(Victim(Cached))) return Index;
    const UINT64 Offset = Index * kLineSize;
    CopyMem(Cached->Bytes.Get(), &mAhead[Offset], std::min<UINT64>(kLineSize, Size - Offset));
    Cached->Start = Start + Offset;
    Cached->LastUse = ++mClock;
  }
  return Count;
}

EFI_STATUS Disk::Fetch(UINT64 Start, Line*& Result) {
  Result = Find(Start);
  if (Result == nullptr) {
    const UINTN Ahead = ReadAhead(Start);
    mNextMiss = Start + std::max<UINTN>(Ahead, 1) * kLineSize;
    if (Ahead != 0) {
      Result = Find(Start);
    } else {
      RETURN_IF_ERROR(Victim(Result));
      RETURN_IF_ERROR(mDevice->ReadBlocks(mDevice, mMediaId, Start / mBlockSize,
                                          std::min(kLineSize, mSize - Start), Result->Bytes.Get()));
      Result->Start = Start;
    }
  }
  Result->LastUse = ++mClock;
  mLastUsed = Result;
  return EFI_SUCCESS;
}

EFI_STATUS Disk::Read(UINT64 Offset, UINTN Size, void* Buffer) {
  RETURN_IF_ERROR(CheckRange(Offset, Size));
  while (Size > 0) {
    UINTN Step = UncachedSize(Offset, Size, Buffer);
    if (Step > 0) {
      RETURN_IF_ERROR(mDevice->ReadBlocks(mDevice, mMediaId, Offset / mBlockSize, Step, Buffer));
    } else {
      const UINTN Within = Offset % kLineSize;
      Step = std::min(Size, kLineSize - Within);
      Line* Cached;
      RETURN_IF_ERROR(Fetch(Offset - Within, Cached));
      CopyMem(Buffer, &Cached->Bytes[Within], Step);
    }
    Offset += Step;
    Size -= Step;
    Buffer = AtOffset(Buffer, Step);
  }
  return EFI_SUCCESS;
}

// No buffer means zeros.
EFI_STATUS Disk::Write(UINT64 Offset, UINTN Size, const void* Buffer) {
  RETURN_IF_ERROR(CheckRange(Offset, Size));
  if (mIsReadOnly) return EFI_WRITE_PROTECTED;
  mNeedsFlush = true;
  while (Size > 0) {
    UINTN Step = UncachedSize(Offset, Size, Buffer);
    if (Step > 0) {
      RETURN_IF_ERROR(mDevice->WriteBlocks(mDevice, mMediaId, Offset / mBlockSize, Step, Buffer));
    } else {
      const UINTN Within = Offset % kLineSize;
      Step = std::min(Size, kLineSize - Within);
      Line* Cached;
      RETURN_IF_ERROR(Fetch(Offset - Within, Cached));
      UINT8* const Target = &Cached->Bytes[Within];
      Buffer != nullptr ? CopyMem(Target, Buffer, Step) : ZeroMem(Target, Step);
      Cached->DirtyBegin = std::min(Cached->DirtyBegin, Within);
      Cached->DirtyEnd = std::max(Cached->DirtyEnd, Within + Step);
    }
    Offset += Step;
    Size -= Step;
    if (Buffer != nullptr) Buffer = AtOffset(Buffer, Step);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Disk::Flush() {
  RETURN_IF_ERROR(CheckMedium());
  if (!mNeedsFlush) return EFI_SUCCESS;
  for (Line& Cached : mLines) RETURN_IF_ERROR(WriteBack(Cached));
  RETURN_IF_ERROR(mDevice->FlushBlocks(mDevice));
  mNeedsFlush = false;
  return EFI_SUCCESS;
}

}  // namespace Fat
