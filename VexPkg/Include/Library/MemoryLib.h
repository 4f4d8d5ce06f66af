// Byte buffers, GUID arrays and unaligned values. Lengths count bytes. A range that wraps around
// the address space is an assertion; a length of 0 is always harmless.
#pragma once

#include <Base/Guid.h>

// These return their first argument. CopyMem allows the two ranges to overlap.
void* ZeroMem(void* Buffer, UINTN Length);
void* SetMem(void* Buffer, UINTN Length, UINT8 Value);
void* SetMem16(void* Buffer, UINTN Length, UINT16 Value);
void* CopyMem(void* DestinationBuffer, const void* SourceBuffer, UINTN Length);

// The difference of the first unequal bytes, or 0.
INTN CompareMem(const void* DestinationBuffer, const void* SourceBuffer, UINTN Length);

// The first byte equal to Value, or nullptr.
const void* ScanMem8(const void* Buffer, UINTN Length, UINT8 Value);
bool IsZeroBuffer(const void* Buffer, UINTN Length);

// The first element of a GUID array that equals Guid, or nullptr.
const EFI_GUID* FindGuidInBuffer(const void* Buffer, UINTN Length, const EFI_GUID& Guid);

// For GUIDs at any alignment; aligned ones compare with == and copy with =.
bool CompareGuid(const void* Guid1, const void* Guid2);
void* CopyGuidValue(void* Destination, const void* Source);

// On this processor the instruction cache is coherent, so only the range is checked.
void* InvalidateCodeCacheRange(void* Address, UINTN Length);

template <typename T>
T ReadUnaligned(const void* Buffer) {
  T Value;
  __builtin_memcpy(&Value, Buffer, sizeof Value);
  return Value;
}
template <typename T>
void WriteUnaligned(void* Buffer, T Value) {
  __builtin_memcpy(Buffer, &Value, sizeof Value);
}

// The same with a check for nullptr. The writers return Value.
UINT16 ReadUnalignedUint16(const void* Buffer);
UINT32 ReadUnalignedUint24(const void* Buffer);
UINT32 ReadUnalignedUint32(const void* Buffer);
UINT64 ReadUnalignedUint64(const void* Buffer);
UINT16 WriteUnalignedUint16(void* Buffer, UINT16 Value);
UINT32 WriteUnalignedUint32(void* Buffer, UINT32 Value);
UINT64 WriteUnalignedUint64(void* Buffer, UINT64 Value);

constexpr UINT16 ByteSwap16(UINT16 Value) { return __builtin_bswap16(Value); }
constexpr UINT32 ByteSwap32(UINT32 Value) { return __builtin_bswap32(Value); }
constexpr UINT64 ByteSwap64(UINT64 Value) { return __builtin_bswap64(Value); }
