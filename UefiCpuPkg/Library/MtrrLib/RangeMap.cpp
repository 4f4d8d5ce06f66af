// Changing the type of a range in a map of memory types.
#include "RangeMap.h"

#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

namespace {

// One pass for each value that PrecedenceOf returns, 0 to 2.
constexpr int kPrecedenceLevels = 3;

// The types other than write-back and uncacheable share level 1, so where two of them overlap, the
// later request in the list wins.
int PrecedenceOf(MTRR_MEMORY_CACHE_TYPE Type) {
  if (Type == CacheWriteBack) return 0;
  return Type == CacheUncacheable ? 2 : 1;
}

}  // namespace

// Linear search; gives mCount for an address at or past the map's end.
UINTN RangeMap::IndexOf(UINT64 Address) const {
  UINTN Index = 0;
  while (Index < mCount && Address >= mStorage[Index].End()) ++Index;
  return Index;
}

// Replaces the ranges First to Last by up to three pieces: the rest of the first, the request, the
// rest of the last. Setting [4, 6) inside one range [0, 10) of another type yields [0, 4), [4, 6)
// and [6, 10).
EFI_STATUS RangeMap::SetRangeMemoryType(const MTRR_RANGE& Request) {
  UINTN First = IndexOf(Request.BaseAddress);
  // End() is exclusive, so the last byte is looked up; Length must not be 0.
  UINTN Last = IndexOf(Request.End() - 1);
  ASSERT_TEXT(First != mCount && Last != mCount, "StartIndex != *Count && EndIndex != *Count");
  if (First == Last && mStorage[First].Type == Request.Type) return EFI_ALREADY_STARTED;

  // The request swallows the ranges of its own type that it touches.
  UINT64 Base = Request.BaseAddress;
  UINT64 End = Request.End();
  // A neighbour of the same type that merely touches the request must be merged too, or two
  // adjacent ranges would share a type.
  if (First > 0 && mStorage[First].BaseAddress == Base &&
      mStorage[First - 1].Type == Request.Type) {
    --First;
  }
  if (Last + 1 < mCount && mStorage[Last].End() == End && mStorage[Last + 1].Type == Request.Type) {
    ++Last;
  }
  // Copies, because the writes below overwrite these entries.
  const MTRR_RANGE Left = mStorage[First];
  const MTRR_RANGE Right = mStorage[Last];
  if (Left.Type == Request.Type) Base = Left.BaseAddress;
  if (Right.Type == Request.Type) End = Right.End();

  MTRR_RANGE Pieces[3];
  UINTN PieceCount = 0;
  if (Left.BaseAddress < Base) {
    Pieces[PieceCount++] = {Left.BaseAddress, Base - Left.BaseAddress, Left.Type};
  }
  Pieces[PieceCount++] = {Base, End - Base, Request.Type};
  if (End < Right.End()) Pieces[PieceCount++] = {End, Right.End() - End, Right.Type};

  const auto Tail = Ranges().subspan(Last + 1);
  const UINTN NewCount = First + PieceCount + Tail.size();
  // Checked before the first write, so that failure leaves the map as it was.
  if (NewCount > mStorage.size()) return EFI_OUT_OF_RESOURCES;
  // The tail lies in the same storage and must move before the pieces overwrite its place.
  CopyMem(mStorage.data() + First + PieceCount, Tail.data(), Tail.size_bytes());
  std::copy_n(Pieces, PieceCount, &mStorage[First]);
  mCount = NewCount;
  return EFI_SUCCESS;
}

EFI_STATUS RangeMap::ApplyRangeRequests(std::span<const MTRR_RANGE> Mtrrs) {
  // Weakest types go first, so that stronger ones overwrite them.
  for (int Precedence = 0; Precedence < kPrecedenceLevels; ++Precedence) {
    for (const MTRR_RANGE& Mtrr : Mtrrs) {
      if (Mtrr.Length == 0 || PrecedenceOf(Mtrr.Type) != Precedence) continue;
      if (SetRangeMemoryType(Mtrr) == EFI_OUT_OF_RESOURCES) return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}
