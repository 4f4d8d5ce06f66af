// A quick sort with the last element as the pivot.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/SortLib.h>
#include <Support/PoolPtr.h>

namespace {

void Exchange(UINT8* First, UINT8* Second, UINTN ElementSize, void* Scratch) {
  if (First == Second) return;
  CopyMem(Scratch, First, ElementSize);
  CopyMem(First, Second, ElementSize);
  CopyMem(Second, Scratch, ElementSize);
}

// Puts the pivot in its place and returns that place: all before it compare at most equal.
UINTN Partition(UINT8* Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare,
                void* Scratch) {
  UINT8* const Pivot = Buffer + (Count - 1) * ElementSize;
  UINTN Low = 0;
  for (UINTN Index = 0; Index + 1 < Count; ++Index) {
    if (Compare(Buffer + Index * ElementSize, Pivot) > 0) continue;
    Exchange(Buffer + Low * ElementSize, Buffer + Index * ElementSize, ElementSize, Scratch);
    ++Low;
  }
  Exchange(Pivot, Buffer + Low * ElementSize, ElementSize, Scratch);
  return Low;
}

}  // namespace

void QuickSortRange(void* Buffer, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare,
                    void* Scratch) {
  auto* Bytes = static_cast<UINT8*>(Buffer);
  while (Count > 1) {
    const UINTN Place = Partition(Bytes, Count, ElementSize, Compare, Scratch);
    const UINTN Above = Count - Place - 1;
    // The smaller side goes to the recursion, so that sorted input cannot exhaust the stack.
    if (Place < Above) {
      QuickSortRange(Bytes, Place, ElementSize, Compare, Scratch);
      Bytes += (Place + 1) * ElementSize;
      Count = Above;
    } else {
      QuickSortRange(Bytes + (Place + 1) * ElementSize, Above, ElementSize, Compare, Scratch);
      Count = Place;
    }
  }
}

void QuickSortBuffer(void* BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE Compare) {
  ASSERT_NOT_NULL(BufferToSort);
  ASSERT_NOT_NULL(Compare);
  if (Count < 2) return;
  const PoolPtr<void> Buffer{AllocPool(ElementSize)};
  ASSERT_NOT_NULL(Buffer.Get());
  if (Buffer == nullptr) return;
  QuickSortRange(BufferToSort, Count, ElementSize, Compare, Buffer.Get());
}
