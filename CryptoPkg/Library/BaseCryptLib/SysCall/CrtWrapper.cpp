// Sorting, comparing, number parsing and the calendar, for the crypto library.
#include "CrtWrapper.h"

#include <algorithm>
#include <climits>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

#include "CryptMemAllocation.h"

namespace {

UINT8* ElementAt(void* Base, UINTN Index, UINTN Size) {
  return static_cast<UINT8*>(Base) + Index * Size;
}

void Swap(void* Base, UINTN First, UINTN Second, UINTN Size, void* Buffer) {
  if (First == Second) return;
  CopyMem(Buffer, ElementAt(Base, First, Size), Size);
  CopyMem(ElementAt(Base, First, Size), ElementAt(Base, Second, Size), Size);
  CopyMem(ElementAt(Base, Second, Size), Buffer, Size);
}

// Lomuto's partition around the last element; equal elements go to the left. Returns the pivot's
// final index.
UINTN Partition(void* Base, UINTN Count, UINTN Size, CRYPT_SORT_COMPARE Compare, void* Buffer) {
  const UINTN Pivot = Count - 1;
  UINTN NextSlot = 0;
  for (UINTN Index = 0; Index < Pivot; ++Index) {
    if (Compare(ElementAt(Base, Index, Size), ElementAt(Base, Pivot, Size)) <= 0) {
      Swap(Base, Index, NextSlot++, Size, Buffer);
    }
  }
  Swap(Base, Pivot, NextSlot, Size, Buffer);
  return NextSlot;
}

// Many equal elements put every one left of the pivot; recursing into the left part each time
// would then nest once per element. Recursing into the smaller part and looping on the larger
// bounds the depth by log2(Count).
void QsortWorker(void* BufferToSort, UINTN Count, UINTN Size, CRYPT_SORT_COMPARE CompareFunction,
                 void* Buffer) {
  ASSERT_NOT_NULL(BufferToSort);
  ASSERT_NOT_NULL(CompareFunction);
  ASSERT_NOT_NULL(Buffer);
  while (Count >= 2) {
    const UINTN Pivot = Partition(BufferToSort, Count, Size, CompareFunction, Buffer);
    const UINTN LeftCount = Pivot;
    const UINTN RightCount = Count - Pivot - 1;
    void* const Right = ElementAt(BufferToSort, Pivot + 1, Size);
    if (LeftCount < RightCount) {
      QsortWorker(BufferToSort, LeftCount, Size, CompareFunction, Buffer);
      BufferToSort = Right;
      Count = RightCount;
    } else {
      QsortWorker(Right, RightCount, Size, CompareFunction, Buffer);
      Count = LeftCount;
    }
  }
}

char FoldCase(char Character) {
  return Character >= 'A' && Character <= 'Z' ? static_cast<char>(Character + 0x20) : Character;
}

bool IsSpace(char Character) {
  return Character == ' ' || (Character >= '\t' && Character <= '\r');
}

// The digit's value in any base up to 36, or 36 for a character that is no digit.
unsigned DigitValue(char Character) {
  if (Character >= '0' && Character <= '9') return static_cast<unsigned>(Character - '0');
  const char Lower = FoldCase(Character);
  if (Lower >= 'a' && Lower <= 'z') return static_cast<unsigned>(Lower - 'a' + 10);
  return 36;
}

struct ParsedNumber {
  UINT64 Magnitude;
  bool Negative;
  bool Overflow;
};

ParsedNumber ParseNumber(const char* Text, char** End, int Base) {
  ParsedNumber Result{0, false, false};
  const char* Cursor = Text;
  if (End != nullptr) *End = const_cast<char*>(Text);
  if (Base < 0 || Base == 1 || Base > 36) return Result;
  while (IsSpace(*Cursor)) ++Cursor;
  if (*Cursor == '+' || *Cursor == '-') Result.Negative = *Cursor++ == '-';
  const bool HexPrefix =
      Cursor[0] == '0' && FoldCase(Cursor[1]) == 'x' && DigitValue(Cursor[2]) < 16;
  if ((Base == 0 || Base == 16) && HexPrefix) {
    Cursor += 2;
    Base = 16;
  } else if (Base == 0) {
    Base = Cursor[0] == '0' ? 8 : 10;
  }
  const char* const Digits = Cursor;
  for (unsigned Digit; (Digit = DigitValue(*Cursor)) < static_cast<unsigned>(Base); ++Cursor) {
    if (Result.Magnitude > (UINT64_MAX - Digit) / static_cast<unsigned>(Base)) {
      Result.Overflow = true;
    } else {
      Result.Magnitude = Result.Magnitude * static_cast<unsigned>(Base) + Digit;
    }
  }
  if (Cursor != Digits && End != nullptr) *End = const_cast<char*>(Cursor);
  return Result;
}

constexpr INT64 kSecondsPerDay = 86'400;

}  // namespace

void CryptQsort(void* Base, UINTN Count, UINTN Size, CRYPT_SORT_COMPARE Compare) {
  ASSERT_TEXT(Base != nullptr, "base != ((void *) 0)");
  ASSERT_TEXT(Compare != nullptr, "compare != ((void *) 0)");
  void* const Buffer = CryptMemAllocate(Size);
  ASSERT_NOT_NULL(Buffer);
  if (Buffer == nullptr) return;
  QsortWorker(Base, Count, Size, Compare, Buffer);
  CryptMemFree(Buffer);
}

int CryptStrNCaseCmp(const char* First, const char* Second, UINTN Count) {
  ASSERT_TEXT(First != nullptr, "s1 != ((void *) 0)");
  ASSERT_TEXT(Second != nullptr, "s2 != ((void *) 0)");
  for (UINTN Index = 0; Index < Count; ++Index) {
    const int Difference =
        static_cast<INT8>(FoldCase(First[Index])) - static_cast<INT8>(FoldCase(Second[Index]));
    if (Difference != 0) return Difference;
    if (First[Index] == 0) return 0;
  }
  return 0;
}

UINT64 CryptStrToUnsigned(const char* Text, char** End, int Base, bool* OutOfRange) {
  const ParsedNumber Number = ParseNumber(Text, End, Base);
  *OutOfRange = Number.Overflow;
  if (Number.Overflow) return UINT64_MAX;
  // As in C, a minus sign negates the unsigned value.
  return Number.Negative ? 0 - Number.Magnitude : Number.Magnitude;
}

INT64 CryptStrToSigned(const char* Text, char** End, int Base, bool* OutOfRange) {
  const ParsedNumber Number = ParseNumber(Text, End, Base);
  const UINT64 Limit = Number.Negative ? UINT64{1} << 63 : (UINT64{1} << 63) - 1;
  *OutOfRange = Number.Overflow || Number.Magnitude > Limit;
  if (*OutOfRange) return Number.Negative ? INT64_MIN : INT64_MAX;
  return Number.Negative ? static_cast<INT64>(0 - Number.Magnitude)
                         : static_cast<INT64>(Number.Magnitude);
}

// Days to the civil date by H. Hinnant's algorithm, over 400-year eras that start on 1 March.
CRYPT_CALENDAR_TIME CryptUtcTime(INT64 Seconds) {
  INT64 Days = Seconds / kSecondsPerDay;
  INT64 SecondOfDay = Seconds % kSecondsPerDay;
  if (SecondOfDay < 0) {
    SecondOfDay += kSecondsPerDay;
    --Days;
  }
  CRYPT_CALENDAR_TIME Time{};
  Time.Hour = static_cast<int>(SecondOfDay / 3600);
  Time.Minute = static_cast<int>(SecondOfDay / 60 % 60);
  Time.Second = static_cast<int>(SecondOfDay % 60);
  Time.WeekDay = static_cast<int>(((Days % 7) + 11) % 7);  // 1970-01-01 was a Thursday.

  const INT64 Shifted = Days + 719'468;
  const INT64 Era = (Shifted >= 0 ? Shifted : Shifted - 146'096) / 146'097;
  const INT64 DayOfEra = Shifted - Era * 146'097;
  const INT64 YearOfEra =
      (DayOfEra - DayOfEra / 1460 + DayOfEra / 36'524 - DayOfEra / 146'096) / 365;
  const INT64 DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
  const INT64 MonthFromMarch = (5 * DayOfYear + 2) / 153;
  const INT64 Day = DayOfYear - (153 * MonthFromMarch + 2) / 5 + 1;
  const INT64 Month = MonthFromMarch < 10 ? MonthFromMarch + 3 : MonthFromMarch - 9;
  const INT64 Year = YearOfEra + Era * 400 + (Month <= 2 ? 1 : 0);

  constexpr int kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  Time.Day = static_cast<int>(Day);
  Time.Month = static_cast<int>(Month - 1);
  Time.YearSince1900 = static_cast<int>(Year - 1900);
  Time.YearDay = kDaysBeforeMonth[Month - 1] + static_cast<int>(Day) - 1 + (Leap && Month > 2);
  return Time;
}
