// Sole ownership of a pool buffer.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

#include <Library/AllocationLib.h>

// Destroys the first T of the buffer, and frees it. Arrays of anything with a destructor belong in
// a PoolVector.
template <typename T>
class PoolPtr {
 public:
  constexpr PoolPtr() = default;
  constexpr PoolPtr(std::nullptr_t) {}
  explicit PoolPtr(T* Owned) : mPointer(Owned) {}
  PoolPtr(PoolPtr&& Other) noexcept : mPointer(Other.Release()) {}
  PoolPtr& operator=(PoolPtr&& Other) noexcept {
    Reset(Other.Release());
    return *this;
  }
  ~PoolPtr() { Reset(); }

  // These two are empty when the pool is exhausted. Sizes count bytes.
  static PoolPtr Zeroed(UINTN Size) { return PoolPtr{static_cast<T*>(AllocZeroPool(Size))}; }
  static PoolPtr CopyOf(const void* Source, UINTN Size) {
    return PoolPtr{static_cast<T*>(AllocCopyPool(Size, Source))};
  }

  T* Get() const { return mPointer; }
  T* operator->() const { return mPointer; }
  std::add_lvalue_reference_t<T> operator*() const { return *mPointer; }
  std::add_lvalue_reference_t<T> operator[](UINTN Index) const { return mPointer[Index]; }
  explicit operator bool() const { return mPointer != nullptr; }
  bool operator==(std::nullptr_t) const { return mPointer == nullptr; }

  // Hands the buffer to the caller.
  T* Release() { return std::exchange(mPointer, nullptr); }

  void Reset(T* Owned = nullptr) {
    T* const Old = std::exchange(mPointer, Owned);
    if (Old == nullptr) return;
    if constexpr (!std::is_void_v<T>) Old->~T();
    ReleasePool(Old);
  }

  // The out-parameter for a service that allocates its result.
  T** Put() {
    Reset();
    return &mPointer;
  }

 private:
  T* mPointer = nullptr;
};

// A T constructed in zeroed pool, or an empty pointer.
template <typename T, typename... Arguments>
PoolPtr<T> MakePool(Arguments&&... Values) {
  void* const Storage = AllocZeroPool(sizeof(T));
  if (Storage == nullptr) return nullptr;
  return PoolPtr<T>{new (Storage) T{std::forward<Arguments>(Values)...}};
}
