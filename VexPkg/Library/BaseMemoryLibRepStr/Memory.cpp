#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

// Length is not 0.
#define ASSERT_NO_WRAP(Buffer)                              \
  ASSERT_TEXT(Length - 1 <= UINT64_MAX - ToAddress(Buffer), \
              "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)" #Buffer ")")
#define ASSERT_BUFFER_FITS()                   \
  ASSERT_TEXT(Length <= 0 - ToAddress(Buffer), \
              "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)")

namespace {

template <typename T>
T ReadChecked(const void* Buffer) {
  ASSERT_NOT_NULL(Buffer);
  return ReadUnaligned<T>(Buffer);
}

template <typename T>
T WriteChecked(void* Buffer, T Value) {
  ASSERT_NOT_NULL(Buffer);
  WriteUnaligned(Buffer, Value);
  return Value;
}

}  // namespace

void* ZeroMem(void* Buffer, UINTN Length) {
  if (Length == 0) return Buffer;
  ASSERT_NOT_NULL(Buffer);
  ASSERT_BUFFER_FITS();
  return __builtin_memset(Buffer, 0, Length);
}

void* SetMem(void* Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) return Buffer;
  ASSERT_NO_WRAP(Buffer);
  return __builtin_memset(Buffer, Value, Length);
}

void* SetMem16(void* Buffer, UINTN Length, UINT16 Value) {
  if (Length == 0) return Buffer;
  ASSERT_NOT_NULL(Buffer);
  ASSERT_NO_WRAP(Buffer);
  ASSERT_TEXT(IsAligned(ToAddress(Buffer), sizeof Value),
              "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0");
  ASSERT_TEXT(IsAligned(Length, sizeof Value), "(Length & (sizeof (Value) - 1)) == 0");
  for (UINT16& Word : std::span{static_cast<UINT16*>(Buffer), Length / sizeof Value}) Word = Value;
  return Buffer;
}

void* CopyMem(void* DestinationBuffer, const void* SourceBuffer, UINTN Length) {
  if (Length == 0) return DestinationBuffer;
  ASSERT_NO_WRAP(DestinationBuffer);
  ASSERT_NO_WRAP(SourceBuffer);
  if (DestinationBuffer == SourceBuffer) return DestinationBuffer;
  return __builtin_memmove(DestinationBuffer, SourceBuffer, Length);
}

INTN CompareMem(const void* DestinationBuffer, const void* SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) return 0;
  ASSERT_NOT_NULL(DestinationBuffer);
  ASSERT_NOT_NULL(SourceBuffer);
  ASSERT_NO_WRAP(DestinationBuffer);
  ASSERT_NO_WRAP(SourceBuffer);
  UINTN Index = 0;
  while (Index < Length - 1 &&
         *AtOffset(DestinationBuffer, Index) == *AtOffset(SourceBuffer, Index))
    ++Index;
  return *AtOffset(DestinationBuffer, Index) - *AtOffset(SourceBuffer, Index);
}

const void* ScanMem8(const void* Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) return nullptr;
  ASSERT_NOT_NULL(Buffer);
  ASSERT_NO_WRAP(Buffer);
  return __builtin_memchr(Buffer, Value, Length);
}

bool IsZeroBuffer(const void* Buffer, UINTN Length) {
  if (Length == 0) return true;
  ASSERT_NO_WRAP(Buffer);
  UINTN Index = 0;
  while (Length - Index >= 8 && ReadUnaligned<UINT64>(AtOffset(Buffer, Index)) == 0) Index += 8;
  while (Index < Length && *AtOffset(Buffer, Index) == 0) ++Index;
  return Index == Length;
}

const EFI_GUID* FindGuidInBuffer(const void* Buffer, UINTN Length, const EFI_GUID& Guid) {
  if (Length == 0) return nullptr;
  ASSERT_TEXT(IsAligned(ToAddress(Buffer), alignof(EFI_GUID)),
              "((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0");
  ASSERT_BUFFER_FITS();
  ASSERT_TEXT(IsAligned(Length, sizeof Guid), "(Length & (sizeof (*GuidPtr) - 1)) == 0");
  for (const EFI_GUID& Slot :
       std::span{static_cast<const EFI_GUID*>(Buffer), Length / sizeof Guid}) {
    if (Slot == Guid) return &Slot;
  }
  return nullptr;
}

bool CompareGuid(const void* Guid1, const void* Guid2) {
  return __builtin_memcmp(Guid1, Guid2, sizeof(EFI_GUID)) == 0;
}

void* CopyGuidValue(void* Destination, const void* Source) {
  return __builtin_memmove(Destination, Source, sizeof(EFI_GUID));
}

void* InvalidateCodeCacheRange(void* Address, UINTN Length) {
  if (Length != 0) ASSERT_NO_WRAP(Address);
  return Address;
}

UINT16 ReadUnalignedUint16(const void* Buffer) { return ReadChecked<UINT16>(Buffer); }
UINT32 ReadUnalignedUint24(const void* Buffer) {
  const UINT32 Low = ReadChecked<UINT16>(Buffer);
  return Low | *AtOffset(Buffer, 2) << 16;
}
UINT32 ReadUnalignedUint32(const void* Buffer) { return ReadChecked<UINT32>(Buffer); }
UINT64 ReadUnalignedUint64(const void* Buffer) { return ReadChecked<UINT64>(Buffer); }
UINT16 WriteUnalignedUint16(void* Buffer, UINT16 Value) { return WriteChecked(Buffer, Value); }
UINT32 WriteUnalignedUint32(void* Buffer, UINT32 Value) { return WriteChecked(Buffer, Value); }
UINT64 WriteUnalignedUint64(void* Buffer, UINT64 Value) { return WriteChecked(Buffer, Value); }
