// The long-mode interrupt gate.
#pragma once

#include <Base/Types.h>

inline constexpr UINT8 kInterruptGateType = 0x8E;  // Present, privilege level 0.

struct IDT_GATE {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8 Ist;
  UINT8 Type;
  UINT16 OffsetMiddle;
  UINT32 OffsetHigh;
  UINT32 Reserved;

  constexpr UINT64 Handler() const {
    return OffsetLow | UINT64{OffsetMiddle} << 16 | UINT64{OffsetHigh} << 32;
  }

  // Keeps the selector and the interrupt stack.
  constexpr void SetHandler(UINT64 Address) {
    OffsetLow = static_cast<UINT16>(Address);
    OffsetMiddle = static_cast<UINT16>(Address >> 16);
    OffsetHigh = static_cast<UINT32>(Address >> 32);
    Type = kInterruptGateType;
  }
};
static_assert(sizeof(IDT_GATE) == 16);
