// The accesses go through volatile pointers made from integers, so that address 0 is an address
// like any other.
#include "RawMemory.h"

namespace {

template <typename T>
volatile T* At(UINT64 Address) {
  return reinterpret_cast<volatile T*>(static_cast<UINTN>(Address));
}

}  // namespace

void Debug1ReadMemory(UINT64 Address, UINTN Size, void* Buffer) {
  auto* const Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Index = 0; Index < Size; ++Index) Bytes[Index] = *At<UINT8>(Address + Index);
}

UINT64 Debug1LoadUnit(UINT64 Address, UINTN Size) {
  switch (Size) {
    case 1:
      return *At<UINT8>(Address);
    case 2:
      return *At<UINT16>(Address);
    case 4:
      return *At<UINT32>(Address);
    default:
      return *At<UINT64>(Address);
  }
}

void Debug1StoreUnit(UINT64 Address, UINTN Size, UINT64 Value) {
  switch (Size) {
    case 1:
      *At<UINT8>(Address) = static_cast<UINT8>(Value);
      return;
    case 2:
      *At<UINT16>(Address) = static_cast<UINT16>(Value);
      return;
    case 4:
      *At<UINT32>(Address) = static_cast<UINT32>(Value);
      return;
    default:
      *At<UINT64>(Address) = Value;
      return;
  }
}
