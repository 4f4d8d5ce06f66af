// An array in PEI pool. Pool is never freed, so it grows in large steps.
#pragma once

#include <algorithm>
#include <span>

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>

// Append moves the entries: across a call that can append, hold an index and not a reference.
template <typename T, UINTN kGrowth>
struct GrowingArray {
  UINTN Count;
  UINTN Capacity;
  T* Entries;

  T& operator[](UINTN Index) const { return Entries[Index]; }
  T* begin() const { return Entries; }
  T* end() const { return Entries + Count; }

  void Append(const T& Entry) {
    if (Count == Capacity) Grow();
    Entries[Count++] = Entry;
  }

  T Take(T* Position) {
    const T Entry = *Position;
    std::copy(Position + 1, end(), Position);
    --Count;
    return Entry;
  }

 private:
  void Grow() {
    auto* const TempPtr = static_cast<T*>(AllocZeroPool((Capacity + kGrowth) * sizeof(T)));
    ASSERT_NOT_NULL(TempPtr);
    std::copy(begin(), end(), TempPtr);
    Entries = TempPtr;
    Capacity += kGrowth;
  }
};
