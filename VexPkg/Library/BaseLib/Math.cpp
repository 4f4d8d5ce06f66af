#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/MathLib.h>

namespace {

UINT64 FieldMask(UINTN StartBit, UINTN EndBit) {
  ASSERT(EndBit < 64);
  ASSERT(StartBit <= EndBit);
  return (UINT64_MAX << StartBit) & (UINT64_MAX >> (63 - EndBit));
}

template <typename Word>
Word Sum(const void* Buffer, UINTN Length) {
  ASSERT_NOT_NULL(Buffer);
  ASSERT_TEXT(Length <= 0 - ToAddress(Buffer),
              "Length <= (0xFFFFFFFFFFFFFFFFULL - ((UINTN) Buffer) + 1)");
  Word Total = 0;
  for (const Word Value : std::span{static_cast<const Word*>(Buffer), Length / sizeof(Word)})
    Total += Value;
  return Total;
}

}  // namespace

UINT64 LShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT(Count < 64);
  return Operand << Count;
}

UINT64 RShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT(Count < 64);
  return Operand >> Count;
}

UINT64 DivideU64(UINT64 Dividend, UINT64 Divisor, UINT64* Remainder) {
  ASSERT(Divisor != 0);
  if (Remainder != nullptr) *Remainder = Dividend % Divisor;
  return Dividend / Divisor;
}

UINT64 ExtractBits64(UINT64 Operand, UINTN StartBit, UINTN EndBit) {
  return (Operand & FieldMask(StartBit, EndBit)) >> StartBit;
}

UINT64 ReplaceBits64(UINT64 Operand, UINTN StartBit, UINTN EndBit, UINT64 Value) {
  const UINT64 Mask = FieldMask(StartBit, EndBit);
  ASSERT_TEXT(
      Value <= Mask >> StartBit,
      "RShiftU64 (OrData, EndBit - StartBit) == (RShiftU64 (OrData, EndBit - StartBit) & 1)");
  return (Operand & ~Mask) | ((Value << StartBit) & Mask);
}

UINT32 ExtractBits32(UINT32 Operand, UINTN StartBit, UINTN EndBit) {
  ASSERT(EndBit < 32);
  return ExtractBits64(Operand, StartBit, EndBit);
}

UINT32 ReplaceBits32(UINT32 Operand, UINTN StartBit, UINTN EndBit, UINT32 Value) {
  ASSERT(EndBit < 32);
  return ReplaceBits64(Operand, StartBit, EndBit, Value);
}

UINT8 SumBytes8(const void* Buffer, UINTN Length) { return Sum<UINT8>(Buffer, Length); }

UINT16 SumWords16(const void* Buffer, UINTN Length) {
  ASSERT_TEXT(IsAligned(ToAddress(Buffer), 2), "((UINTN) Buffer & 0x1) == 0");
  ASSERT((Length & 0x1) == 0);
  return Sum<UINT16>(Buffer, Length);
}

UINT32 SumDwords32(const void* Buffer, UINTN Length) {
  ASSERT_TEXT(IsAligned(ToAddress(Buffer), 4), "((UINTN) Buffer & 0x3) == 0");
  ASSERT((Length & 0x3) == 0);
  return Sum<UINT32>(Buffer, Length);
}

UINT8 ChecksumBytes8(const void* Buffer, UINTN Length) { return 0 - SumBytes8(Buffer, Length); }
