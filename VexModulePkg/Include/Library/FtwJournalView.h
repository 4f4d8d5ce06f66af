// The one walker over the fault-tolerant write journal. Positions are offsets into the work space,
// and none leaves it, whatever sizes a torn header claims. There is nothing to link.
#pragma once

#include <algorithm>
#include <optional>

#include <Base/Status.h>
#include <Guid/FtwJournal.h>
#include <Support/ByteReader.h>

inline bool IsErasedFlash(ByteSpan Bytes) {
  return std::ranges::all_of(Bytes, [](UINT8 Byte) { return Byte == kErasedFlashByte; });
}

// The size of a write header with its records, or UINT64_MAX when that cannot be counted.
constexpr UINT64 FtwTotalSize(UINT64 NumberOfWrites, UINT64 PrivateDataSize) {
  if (NumberOfWrites == 0) return sizeof(FTW_WRITE_HEADER);
  UINT64 Size = 0;
  const bool Wraps = __builtin_add_overflow(PrivateDataSize, sizeof(FTW_WRITE_RECORD), &Size) ||
                     __builtin_mul_overflow(Size, NumberOfWrites, &Size) ||
                     __builtin_add_overflow(Size, sizeof(FTW_WRITE_HEADER), &Size);
  return Wraps ? UINT64_MAX : Size;
}
constexpr UINT64 FtwTotalSize(const FTW_WRITE_HEADER& Header) {
  return FtwTotalSize(Header.NumberOfWrites, Header.PrivateDataSize);
}

// Finds the first header that is not complete: a write in progress, or the free slot. On success
// the header lies within the work space, and so do its records if it is allocated.
//
// EFI_ABORTED  The journal is full, or a header does not fit it. Offset is the last header seen.
inline EFI_STATUS FtwFindLastWriteHeader(ByteSpan WorkSpace, UINTN& Offset) {
  const ByteReader Reader{WorkSpace};
  Offset = sizeof(FTW_WORKING_BLOCK_HEADER);
  UINTN Next = Offset;
  while (const auto Header = Reader.ReadAt<FTW_WRITE_HEADER>(Next)) {
    Offset = Next;
    const bool IsComplete = Header->State.Has(FtwHeaderFlag::Complete);
    if (!IsComplete && !Header->State.Has(FtwHeaderFlag::HeaderAllocated)) return EFI_SUCCESS;
    if (!FitsWithin(Offset, FtwTotalSize(*Header), WorkSpace.size())) break;
    if (!IsComplete) return EFI_SUCCESS;
    Next += FtwTotalSize(*Header);
  }
  return EFI_ABORTED;
}

// The first record of a header that has not reached its target, or else its last record. There is
// none for a header that is not allocated, has no records or does not fit.
inline std::optional<UINTN> FtwFindLastWriteRecord(ByteSpan WorkSpace, UINTN HeaderOffset) {
  const ByteReader Reader{WorkSpace};
  const auto Header = Reader.ReadAt<FTW_WRITE_HEADER>(HeaderOffset);
  if (!Header || !Header->State.Has(FtwHeaderFlag::HeaderAllocated) ||
      Header->NumberOfWrites == 0 ||
      !FitsWithin(HeaderOffset, FtwTotalSize(*Header), WorkSpace.size())) {
    return std::nullopt;
  }
  UINTN Offset = HeaderOffset + sizeof(FTW_WRITE_HEADER);
  for (UINT64 Index = 1; Index < Header->NumberOfWrites; ++Index) {
    if (!Reader.ReadAt<FTW_WRITE_RECORD>(Offset)->State.Has(FtwRecordFlag::DestinationComplete))
      break;
    Offset += sizeof(FTW_WRITE_RECORD) + Header->PrivateDataSize;
  }
  return Offset;
}

// The record whose data has reached the spare area but not yet its target, if there is one.
inline std::optional<FTW_WRITE_RECORD> FtwFindStagedWrite(ByteSpan WorkSpace) {
  UINTN HeaderOffset = 0;
  if (EFI_ERROR(FtwFindLastWriteHeader(WorkSpace, HeaderOffset))) return std::nullopt;
  const auto Offset = FtwFindLastWriteRecord(WorkSpace, HeaderOffset);
  if (!Offset) return std::nullopt;
  const auto Record = ByteReader{WorkSpace}.ReadAt<FTW_WRITE_RECORD>(*Offset);
  const bool IsStaged = Record->State.Has(FtwRecordFlag::SpareComplete) &&
                        !Record->State.Has(FtwRecordFlag::DestinationComplete);
  return IsStaged ? Record : std::nullopt;
}
