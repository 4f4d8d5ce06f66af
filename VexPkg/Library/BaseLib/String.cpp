// Lengths, comparisons and search.
#include <functional>
#include <string_view>

#include <Library/StringLib.h>

#include "StringChecks.h"

namespace {

template <typename Char>
UINTN CheckedLength(const Char* String, const CHAR8* TooLong) {
  ASSERT_NOT_NULL(String);
  ASSERT_CHARACTER_ALIGNED(String);
  UINTN Length = 0;
  for (; String[Length] != 0; ++Length) ASSERT_TEXT(Length < kMaxStringLength, TooLong);
  return Length;
}

void CheckString(const CHAR16* String) { StrLen(String); }
void CheckString(const CHAR8* String) { AsciiStrLen(String); }

template <typename Char, typename Fold = std::identity>
INTN Compare(const Char* First, const Char* Second, UINTN Length, Fold Folded = {}) {
  CheckString(First);
  CheckString(Second);
  for (UINTN Index = 0; Index < Length; ++Index) {
    const INTN Difference = INTN{Folded(First[Index])} - Folded(Second[Index]);
    if (Difference != 0 || First[Index] == 0) return Difference;
  }
  return 0;
}

}  // namespace

UINTN StrLen(const CHAR16* String) {
  return CheckedLength(String, "Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength");
}
UINTN AsciiStrLen(const CHAR8* String) {
  return CheckedLength(String, "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength");
}
UINTN StrSize(const CHAR16* String) { return (StrLen(String) + 1) * sizeof *String; }
UINTN AsciiStrSize(const CHAR8* String) { return AsciiStrLen(String) + 1; }
UINTN StrnLenS(const CHAR16* String, UINTN MaxSize) { return BoundedLength(String, MaxSize); }
UINTN AsciiStrnLenS(const CHAR8* String, UINTN MaxSize) { return BoundedLength(String, MaxSize); }

INTN StrCompare(const CHAR16* FirstString, const CHAR16* SecondString) {
  return Compare(FirstString, SecondString, SIZE_MAX);
}

INTN StrnCompare(const CHAR16* FirstString, const CHAR16* SecondString, UINTN Length) {
  ASSERT_TEXT(Length <= kMaxStringLength,
              "Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength");
  return Compare(FirstString, SecondString, Length);
}

INTN AsciiStrCompare(const CHAR8* FirstString, const CHAR8* SecondString) {
  return Compare(FirstString, SecondString, SIZE_MAX);
}

INTN AsciiStrnCompare(const CHAR8* FirstString, const CHAR8* SecondString, UINTN Length) {
  ASSERT_TEXT(Length <= kMaxStringLength,
              "Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength");
  return Compare(FirstString, SecondString, Length);
}

INTN AsciiStrNoCaseCmp(const CHAR8* FirstString, const CHAR8* SecondString) {
  return Compare(FirstString, SecondString, SIZE_MAX, [](CHAR8 Character) {
    return static_cast<CHAR8>(UpcaseChar16(static_cast<UINT8>(Character)));
  });
}

const CHAR16* StrStr(const CHAR16* String, const CHAR16* SearchString) {
  const std::u16string_view Text{String, StrLen(String)};
  const UINTN Position = Text.find(SearchString, 0, StrLen(SearchString));
  return Position == Text.npos ? nullptr : String + Position;
}
