// The MTRRs' model-specific registers.
#pragma once

#include <Library/MtrrLib.h>

// Each byte of a fixed-range MTRR gives the type of one unit.
inline constexpr UINT32 kUnitsPerFixedMtrr = 8;

struct FixedMtrr {
  UINT32 Msr;
  UINT32 BaseAddress;
  UINT32 Unit;

  constexpr UINT64 End() const { return BaseAddress + kUnitsPerFixedMtrr * Unit; }
};

inline constexpr FixedMtrr mMtrrLibFixedMtrrTable[kFixedMtrrCount] = {
    {0x250, 0x00000, 0x10000}, {0x258, 0x80000, 0x4000}, {0x259, 0xA0000, 0x4000},
    {0x268, 0xC0000, 0x1000},  {0x269, 0xC8000, 0x1000}, {0x26A, 0xD0000, 0x1000},
    {0x26B, 0xD8000, 0x1000},  {0x26C, 0xE0000, 0x1000}, {0x26D, 0xE8000, 0x1000},
    {0x26E, 0xF0000, 0x1000},  {0x26F, 0xF8000, 0x1000},
};
inline constexpr UINT64 kFixedMtrrsEnd = mMtrrLibFixedMtrrTable[kFixedMtrrCount - 1].End();

void WriteVariableMtrr(UINT32 Index, const MTRR_VARIABLE_PAIR& Pair);
