// A growing array in pool. Whatever allocates returns EFI_OUT_OF_RESOURCES when it cannot, and then
// changes nothing. Growing moves the elements.
#pragma once

#include <new>
#include <span>
#include <utility>

#include <Base/Status.h>
#include <Library/AllocationLib.h>

template <typename T>
class PoolVector {
 public:
  constexpr PoolVector() = default;
  PoolVector(PoolVector&& Other) noexcept { Swap(Other); }
  PoolVector& operator=(PoolVector&& Other) noexcept {
    PoolVector{std::move(Other)}.Swap(*this);
    return *this;
  }
  ~PoolVector() {
    Clear();
    if (mItems != nullptr) ReleasePool(mItems);
  }

  // Takes over Count elements that a service allocated.
  static PoolVector Adopt(T* Items, UINTN Count) {
    PoolVector Result;
    Result.mItems = Items;
    Result.mCount = Result.mCapacity = Count;
    return Result;
  }

  // Hands the buffer to the caller.
  T* Release() {
    mCount = mCapacity = 0;
    return std::exchange(mItems, nullptr);
  }

  // The standard's names, which make this a range that converts to std::span.
  T* data() { return mItems; }
  T* begin() { return mItems; }
  T* end() { return mItems + mCount; }
  const T* data() const { return mItems; }
  const T* begin() const { return mItems; }
  const T* end() const { return mItems + mCount; }
  UINTN size() const { return mCount; }
  bool empty() const { return mCount == 0; }
  T& back() { return mItems[mCount - 1]; }
  const T& back() const { return mItems[mCount - 1]; }

  T& operator[](UINTN Index) { return mItems[Index]; }
  const T& operator[](UINTN Index) const { return mItems[Index]; }

  EFI_STATUS Reserve(UINTN Capacity) {
    if (Capacity <= mCapacity) return EFI_SUCCESS;
    if (Capacity > SIZE_MAX / 2 / sizeof(T)) return EFI_OUT_OF_RESOURCES;
    if (Capacity < 2 * mCapacity) Capacity = 2 * mCapacity;
    T* const Items = static_cast<T*>(AllocPool(Capacity * sizeof(T)));
    if (Items == nullptr) return EFI_OUT_OF_RESOURCES;
    Relocate(Items, mItems, mCount);
    if (mItems != nullptr) ReleasePool(mItems);
    mItems = Items;
    mCapacity = Capacity;
    return EFI_SUCCESS;
  }

  // New elements are value-initialised.
  EFI_STATUS Resize(UINTN Count) {
    RETURN_IF_ERROR(Reserve(Count));
    if (Count < mCount) Erase(Count, mCount - Count);
    for (UINTN Index = mCount; Index < Count; ++Index) new (mItems + Index) T();
    mCount = Count;
    return EFI_SUCCESS;
  }

  EFI_STATUS Insert(UINTN Index, T Item) {
    RETURN_IF_ERROR(Reserve(mCount + 1));
    Relocate(mItems + Index + 1, mItems + Index, mCount++ - Index);
    new (mItems + Index) T(std::move(Item));
    return EFI_SUCCESS;
  }
  EFI_STATUS Append(T Item) { return Insert(mCount, std::move(Item)); }

  // Items must not lie in this vector.
  EFI_STATUS AppendAll(std::span<const T> Items) {
    RETURN_IF_ERROR(Reserve(mCount + Items.size()));
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (!Items.empty()) __builtin_memcpy(end(), Items.data(), Items.size_bytes());
      mCount += Items.size();
    } else {
      for (const T& Item : Items) new (mItems + mCount++) T(Item);
    }
    return EFI_SUCCESS;
  }

  void Erase(UINTN Index, UINTN Count = 1) {
    for (UINTN Offset = 0; Offset < Count; ++Offset) mItems[Index + Offset].~T();
    mCount -= Count;
    Relocate(mItems + Index, mItems + Index + Count, mCount - Index);
  }
  void Clear() { Erase(0, mCount); }

 private:
  void Swap(PoolVector& Other) {
    std::swap(mItems, Other.mItems);
    std::swap(mCount, Other.mCount);
    std::swap(mCapacity, Other.mCapacity);
  }

  // Moves elements into raw storage, which may overlap them.
  static void Relocate(T* To, T* From, UINTN Count) {
    if (Count == 0 || To == From) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      __builtin_memmove(static_cast<void*>(To), From, Count * sizeof(T));
    } else {
      for (UINTN Step = 0; Step < Count; ++Step) {
        const UINTN Index = To < From ? Step : Count - 1 - Step;
        new (To + Index) T(std::move(From[Index]));
        From[Index].~T();
      }
    }
  }

  T* mItems = nullptr;
  UINTN mCount = 0;
  UINTN mCapacity = 0;
};

using PoolBytes = PoolVector<UINT8>;
