// Sizes, alignment, pages, and the conversions between addresses and pointers.
#pragma once

#include <concepts>
#include <optional>

#include <Base/Types.h>

consteval UINT64 operator""_KiB(unsigned long long Count) { return Count << 10; }
consteval UINT64 operator""_MiB(unsigned long long Count) { return Count << 20; }
consteval UINT64 operator""_GiB(unsigned long long Count) { return Count << 30; }

constexpr UINT64 Bit(unsigned Index) { return UINT64{1} << Index; }

// Alignments are powers of two.
template <std::unsigned_integral T>
constexpr T AlignDown(T Value, UINT64 Alignment) {
  return static_cast<T>(Value & ~(Alignment - 1));
}
template <std::unsigned_integral T>
constexpr T AlignUp(T Value, UINT64 Alignment) {
  return static_cast<T>(AlignDown(Value + (Alignment - 1), Alignment));
}
constexpr bool IsAligned(UINT64 Value, UINT64 Alignment) { return (Value & (Alignment - 1)) == 0; }

// Whether Size bytes at Offset lie within Limit bytes. No sum is formed, so none can wrap.
constexpr bool FitsWithin(UINT64 Offset, UINT64 Size, UINT64 Limit) {
  return Offset <= Limit && Size <= Limit - Offset;
}

// A + B, or nullopt when the sum does not fit in T.
template <std::integral T>
constexpr std::optional<T> CheckedAdd(T A, T B) {
  T Sum;
  if (__builtin_add_overflow(A, B, &Sum)) return std::nullopt;
  return Sum;
}

// A range of physical addresses.
struct MemoryRegion {
  UINT64 Base;
  UINT64 Size;

  constexpr UINT64 End() const { return Base + Size; }
  friend constexpr bool operator==(MemoryRegion, MemoryRegion) = default;
};

inline constexpr UINTN EFI_PAGE_SHIFT = 12;
inline constexpr UINTN EFI_PAGE_SIZE = 4_KiB;

constexpr UINTN SizeToPages(UINTN Size) {
  return Size / EFI_PAGE_SIZE + (Size % EFI_PAGE_SIZE != 0 ? 1 : 0);
}
constexpr UINTN PagesToSize(UINTN Pages) { return Pages * EFI_PAGE_SIZE; }

// Memory is identity-mapped in every phase, so these only change the type.
template <typename T = void>
T* ToPointer(UINT64 Address) {
  return reinterpret_cast<T*>(Address);
}
template <typename T>
UINT64 ToAddress(T* Pointer) {
  return reinterpret_cast<UINT64>(Pointer);
}

// The object that lies Offset bytes behind Base, in memory that the firmware itself laid out.
// Bytes from outside are read with a ByteReader instead.
template <typename T = UINT8>
T* AtOffset(void* Base, UINTN Offset) {
  return ToPointer<T>(ToAddress(Base) + Offset);
}
template <typename T = UINT8>
const T* AtOffset(const void* Base, UINTN Offset) {
  return ToPointer<const T>(ToAddress(Base) + Offset);
}
