// NUL-terminated UCS-2 and ASCII strings.
//
// The plain routines assert on a null, misaligned or overlong string. The bounded ones, whose names
// end in "S", take the capacity in characters (terminator included) and leave the destination alone
// when they fail:
//
//   EFI_INVALID_PARAMETER  a null pointer, a capacity of 0, or a count above kMaxStringLength
//   EFI_BAD_BUFFER_SIZE    the string to append to has no terminator within the capacity
//   EFI_BUFFER_TOO_SMALL   the result does not fit
//   EFI_ACCESS_DENIED      source and destination overlap
#pragma once

#include <Base/Status.h>

inline constexpr UINTN kMaxStringLength = 1'000'000;

// Lengths count characters without the terminator; sizes count bytes with it.
UINTN StrLen(const CHAR16* String);
UINTN StrSize(const CHAR16* String);
UINTN AsciiStrLen(const CHAR8* String);
UINTN AsciiStrSize(const CHAR8* String);

// At most MaxSize; 0 for nullptr.
UINTN StrnLenS(const CHAR16* String, UINTN MaxSize);
UINTN AsciiStrnLenS(const CHAR8* String, UINTN MaxSize);

// The difference of the first unequal characters, or 0. ASCII bytes compare as signed.
INTN StrCompare(const CHAR16* FirstString, const CHAR16* SecondString);
INTN StrnCompare(const CHAR16* FirstString, const CHAR16* SecondString, UINTN Length);
INTN AsciiStrCompare(const CHAR8* FirstString, const CHAR8* SecondString);
INTN AsciiStrnCompare(const CHAR8* FirstString, const CHAR8* SecondString, UINTN Length);
INTN AsciiStrNoCaseCmp(const CHAR8* FirstString, const CHAR8* SecondString);

// StrnCompare that does not look at the strings when Length is 0.
inline INTN StrnCompareEntry(const CHAR16* FirstString, const CHAR16* SecondString, UINTN Length) {
  return Length == 0 ? 0 : StrnCompare(FirstString, SecondString, Length);
}

// The first occurrence of SearchString, or nullptr. An empty one is found at the start.
const CHAR16* StrStr(const CHAR16* String, const CHAR16* SearchString);
inline CHAR16* StrStr(CHAR16* String, const CHAR16* SearchString) {
  return const_cast<CHAR16*>(StrStr(static_cast<const CHAR16*>(String), SearchString));
}

EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source);
EFI_STATUS StrnCpyS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source, UINTN Length);
EFI_STATUS StrCatS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source);
EFI_STATUS StrnCatS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source, UINTN Length);
EFI_STATUS AsciiStrCpyS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source);
EFI_STATUS AsciiStrCatS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source);
EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8* Source, CHAR16* Destination, UINTN DestMax);

// A character above 0xFF is an assertion. A capacity of 0 is EFI_BUFFER_TOO_SMALL.
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16* Source, CHAR8* Destination, UINTN DestMax);

constexpr CHAR16 UpcaseChar16(CHAR16 Char) {
  return Char >= u'a' && Char <= u'z' ? static_cast<CHAR16>(Char - (u'a' - u'A')) : Char;
}
constexpr bool IsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }
constexpr bool IsHexDigitChar16(CHAR16 Char) {
  return IsDecimalDigit(Char) || (UpcaseChar16(Char) >= u'A' && UpcaseChar16(Char) <= u'F');
}
constexpr bool IsHexDigitChar8(CHAR8 Char) { return IsHexDigitChar16(static_cast<UINT8>(Char)); }

// Meaningful for hexadecimal digits only.
constexpr UINTN HexCharToValue(CHAR16 Char) {
  return IsDecimalDigit(Char) ? Char - u'0' : UpcaseChar16(Char) - u'A' + 10;
}
constexpr UINTN AsciiHexCharToValue(CHAR8 Char) { return HexCharToValue(static_cast<UINT8>(Char)); }
