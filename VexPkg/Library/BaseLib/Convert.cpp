// Text to numbers, bytes and GUIDs, in UCS-2 and ASCII alike.
#include <Library/ConvertLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>

#include "Conversion.h"
#include "StringChecks.h"

namespace {

constexpr UINTN kAllOnes = ~UINTN{0};

template <typename Char>
constexpr bool IsBlank(Char Character) {
  return Character == ' ' || Character == '\t';
}

// The refusals of every parser: a null or overlong string.
template <typename Char>
EFI_STATUS CheckText(const Char* String) {
  ASSERT_CHARACTER_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, EFI_INVALID_PARAMETER);
  if constexpr (sizeof(Char) == 1) {
    SAFE_STRING_CONSTRAINT_CHECK(AsciiStrnLenS(String, kMaxStringLength + 1) <= kMaxStringLength,
                                 EFI_INVALID_PARAMETER);
  } else {
    SAFE_STRING_CONSTRAINT_CHECK(StrnLenS(String, kMaxStringLength + 1) <= kMaxStringLength,
                                 EFI_INVALID_PARAMETER);
  }
  return EFI_SUCCESS;
}

template <typename Char>
const Char* SkipBlanksAndZeros(const Char* String) {
  while (IsBlank(*String)) ++String;
  while (*String == '0') ++String;
  return String;
}

template <typename Char>
constexpr bool IsHexDigit(Char Character) {
  return IsHexDigitChar16(static_cast<std::make_unsigned_t<Char>>(Character));
}
template <typename Char>
constexpr UINTN DigitValue(Char Character) {
  return HexCharToValue(static_cast<std::make_unsigned_t<Char>>(Character));
}

// Base is 10 or 16. Overflow leaves all ones, with End at the digit that caused it.
template <typename Char>
EFI_STATUS ParseDigits(const Char* String, UINTN Base, const Char*& End, UINTN& Data) {
  Data = 0;
  for (; Base == 16 ? IsHexDigit(*String) : IsDecimalDigit(*String); ++String) {
    const UINTN Digit = DigitValue(*String);
    if (Data > (kAllOnes - Digit) / Base) {
      Data = kAllOnes;
      End = String;
      return EFI_UNSUPPORTED;
    }
    Data = Data * Base + Digit;
  }
  End = String;
  return EFI_SUCCESS;
}

template <typename Char>
EFI_STATUS HexToUint64(const Char* String, const Char** EndPointer, UINT64* Data) {
  RETURN_IF_ERROR(CheckText(String));
  SAFE_STRING_CONSTRAINT_CHECK(Data != nullptr, EFI_INVALID_PARAMETER);
  const Char* End = String;
  const Char* Cursor = SkipBlanksAndZeros(String);
  if (*Cursor == 'x' || *Cursor == 'X') {
    // "0x" is a prefix, but an "x" of its own is no number.
    if (Cursor == String || Cursor[-1] != '0') {
      *Data = 0;
      if (EndPointer != nullptr) *EndPointer = String;
      return EFI_SUCCESS;
    }
    ++Cursor;
  }
  UINTN Value = 0;
  const EFI_STATUS Status = ParseDigits(Cursor, 16, End, Value);
  *Data = Value;
  if (EndPointer != nullptr) *EndPointer = End;
  return Status;
}

}  // namespace

template <typename Char>
EFI_STATUS ParseDecimal(const Char* String, const Char** EndPointer, UINTN* Data) {
  RETURN_IF_ERROR(CheckText(String));
  SAFE_STRING_CONSTRAINT_CHECK(Data != nullptr, EFI_INVALID_PARAMETER);
  const Char* End = String;
  const EFI_STATUS Status = ParseDigits(SkipBlanksAndZeros(String), 10, End, *Data);
  if (EndPointer != nullptr) *EndPointer = End;
  return Status;
}
template EFI_STATUS ParseDecimal(const CHAR8*, const CHAR8**, UINTN*);
template EFI_STATUS ParseDecimal(const CHAR16*, const CHAR16**, UINTN*);

template <typename Char>
EFI_STATUS ParseHex(const Char* String, const Char** EndPointer, UINT64* Data) {
  return HexToUint64(String, EndPointer, Data);
}
template EFI_STATUS ParseHex(const CHAR8*, const CHAR8**, UINT64*);
template EFI_STATUS ParseHex(const CHAR16*, const CHAR16**, UINT64*);

EFI_STATUS StrDecimalToUintnS(const CHAR16* String, const CHAR16** EndPointer, UINTN* Data) {
  return ParseDecimal(String, EndPointer, Data);
}

EFI_STATUS AsciiStrDecimalToUintnS(const CHAR8* String, const CHAR8** EndPointer, UINTN* Data) {
  return ParseDecimal(String, EndPointer, Data);
}

UINTN AsciiStrDecimalToUintnS(const CHAR8* String) {
  UINTN Data = 0;
  const EFI_STATUS Status = ParseDecimal<CHAR8>(String, nullptr, &Data);
  return Status == EFI_INVALID_PARAMETER ? 0 : Data;
}

EFI_STATUS StrHexToUint64S(const CHAR16* String, const CHAR16** EndPointer, UINT64* Data) {
  return HexToUint64(String, EndPointer, Data);
}

EFI_STATUS AsciiStrHexToUint64S(const CHAR8* String, const CHAR8** EndPointer, UINT64* Data) {
  return HexToUint64(String, EndPointer, Data);
}

EFI_STATUS StrHexToBytes(const CHAR16* String, UINTN Length, UINT8* Buffer, UINTN MaxBufferSize) {
  ASSERT_CHARACTER_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Buffer != nullptr, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Length <= kMaxStringLength, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK((Length & 1) == 0, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(MaxBufferSize >= Length / 2, EFI_BUFFER_TOO_SMALL);
  // The terminator is no digit, so this stops at it.
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (!IsHexDigitChar16(String[Index])) return EFI_UNSUPPORTED;
  }
  for (UINTN Index = 0; Index < Length; Index += 2) {
    Buffer[Index / 2] =
        static_cast<UINT8>(HexCharToValue(String[Index]) << 4 | HexCharToValue(String[Index + 1]));
  }
  return EFI_SUCCESS;
}

EFI_STATUS StrToGuid(const CHAR16* String, EFI_GUID* Guid) {
  ASSERT_CHARACTER_ALIGNED(String);
  SAFE_STRING_CONSTRAINT_CHECK(String != nullptr, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Guid != nullptr, EFI_INVALID_PARAMETER);

  // Each field ends at a "-" but the last; a field that fails stops the reading before the
  // string's end can be passed.
  struct Field {
    UINTN Start, Digits;
  };
  constexpr Field kFields[] = {{0, 8}, {9, 4}, {14, 4}, {19, 4}, {24, 12}};
  UINT8 Bytes[sizeof(EFI_GUID)];
  UINTN Filled = 0;
  for (const Field& Part : kFields) {
    if (StrHexToBytes(String + Part.Start, Part.Digits, Bytes + Filled, Part.Digits / 2) !=
        EFI_SUCCESS) {
      return EFI_UNSUPPORTED;
    }
    Filled += Part.Digits / 2;
    if (Part.Start + Part.Digits < 36 && String[Part.Start + Part.Digits] != '-') {
      return EFI_UNSUPPORTED;
    }
  }
  EFI_GUID Value;
  Value.Data1 = ByteSwap32(ReadUnaligned<UINT32>(Bytes));
  Value.Data2 = ByteSwap16(ReadUnaligned<UINT16>(Bytes + 4));
  Value.Data3 = ByteSwap16(ReadUnaligned<UINT16>(Bytes + 6));
  CopyMem(Value.Data4, Bytes + 8, sizeof Value.Data4);
  CopyGuidValue(Guid, &Value);
  return EFI_SUCCESS;
}
