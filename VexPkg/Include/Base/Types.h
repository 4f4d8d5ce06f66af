// The scalar types and the calling convention of the UEFI interfaces.
#pragma once

#include <cstddef>
#include <cstdint>

// The Microsoft x64 convention, for every entry point and every member of a protocol, PPI or
// service table.
#define EFIAPI __attribute__((ms_abi))

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using UINTN = std::size_t;
using INT8 = std::int8_t;
using INT16 = std::int16_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using INTN = std::ptrdiff_t;
using CHAR8 = char;
using CHAR16 = char16_t;

// A flag that arrives as bytes (from flash, a disk or another privilege level) may hold any value,
// so such fields are UINT8 instead.
using BOOLEAN = bool;

using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_LBA = UINT64;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

static_assert(sizeof(UINTN) == 8 && sizeof(BOOLEAN) == 1);

// Up to eight characters packed with the first in the low byte.
template <UINTN kSize>
  requires(kSize <= 9)
consteval auto MakeSignature(const char (&Text)[kSize]) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index + 1 < kSize; ++Index) {
    Value |= UINT64{static_cast<UINT8>(Text[Index])} << (8 * Index);
  }
  if constexpr (kSize <= 3) {
    return static_cast<UINT16>(Value);
  } else if constexpr (kSize <= 5) {
    return static_cast<UINT32>(Value);
  } else {
    return Value;
  }
}
