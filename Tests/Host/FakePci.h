// Configuration space on bus 0 through ports 0xCF8 and 0xCFC of <Host/FakeHardware.h>. A BAR keeps
// only the address bits that its size allows, so that writing all ones reads back its size.
#pragma once

#include <array>
#include <map>

#include <Base/Types.h>

struct FakePciFunction {
  std::array<UINT8, 256> Config{};
  std::array<UINT32, 6> BarMasks{};  // Bits that software may write; 0 where there is no BAR.

  template <typename T>
  T Get(UINTN Offset) const {
    T Value;
    __builtin_memcpy(&Value, &Config[Offset], sizeof Value);
    return Value;
  }
  template <typename T>
  void Set(UINTN Offset, T Value) {
    __builtin_memcpy(&Config[Offset], &Value, sizeof Value);
  }
};

struct FakePci {
  FakePci();

  // A function with these identities, its BARs set with AddBar.
  FakePciFunction& Add(UINT8 Device, UINT8 Function, UINT16 VendorId, UINT16 DeviceId,
                       UINT32 ClassCode = 0, bool IsMultiFunction = false);
  // Flags are the low bits of the BAR: 1 for ports, 0 for 32-bit memory, 0xC for prefetchable
  // 64-bit memory, which takes the next BAR too.
  static void AddBar(FakePciFunction& Function, UINTN Index, UINT64 Size, UINT32 Flags);

  std::map<std::pair<UINT8, UINT8>, FakePciFunction> Functions;
  UINT32 Address = 0;
};
