// Checked shifts, bit fields and division, and the sums behind table checksums. An argument outside
// its range is an assertion.
#pragma once

#include <Base/Types.h>

UINT64 LShiftU64(UINT64 Operand, UINTN Count);
UINT64 RShiftU64(UINT64 Operand, UINTN Count);
UINT64 DivideU64(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder = nullptr);

// Fields run from StartBit to EndBit, both included. Value must fit its field.
UINT64 ExtractBits64(UINT64 Operand, UINTN StartBit, UINTN EndBit);
UINT64 ReplaceBits64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 Value);
UINT32 ExtractBits32(UINT32 Operand, UINTN StartBit, UINTN EndBit);
UINT32 ReplaceBits32(UINT32 Operand, UINTN StartBit, UINTN EndBit, UINT32 Value);

// -1 for 0.
constexpr INTN HighestBitIndex64(UINT64 Value) {
  return Value == 0 ? -1 : 63 - __builtin_clzll(Value);
}
constexpr INTN HighestBitIndex32(UINT32 Value) { return HighestBitIndex64(Value); }

// 0 for 0.
constexpr UINT64 PowerOfTwoFloor64(UINT64 Value) {
  return Value == 0 ? 0 : UINT64{1} << HighestBitIndex64(Value);
}

// Length counts bytes. Buffer and Length are multiples of the word size.
UINT8 SumBytes8(const void* Buffer, UINTN Length);
UINT16 SumWords16(const void* Buffer, UINTN Length);
UINT32 SumDwords32(const void* Buffer, UINTN Length);

// The byte that brings the buffer's sum to zero.
UINT8 ChecksumBytes8(const void* Buffer, UINTN Length);
