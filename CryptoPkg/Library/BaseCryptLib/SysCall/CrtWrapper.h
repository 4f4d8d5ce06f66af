// The C-library routines behind the crypto library that hold logic of their own. The firmware's C
// names (qsort, strncasecmp, strtoul, ...) forward to these; the host keeps its own C library.
#pragma once

#include <Base/Types.h>

using CRYPT_SORT_COMPARE = int (*)(const void* First, const void* Second);

// Sorts Count elements of Size bytes in place, ascending by Compare; not stable. Base and Compare
// must not be nullptr (an assertion), nor may the one-element swap buffer fail to allocate.
// Recursion goes into the smaller part only, so any input needs a stack of O(log Count) frames.
void CryptQsort(void* Base, UINTN Count, UINTN Size, CRYPT_SORT_COMPARE Compare);

// Compares at most Count characters, folding only 'A' to 'Z'; the difference of the first pair
// that differs, as signed bytes, or 0.
int CryptStrNCaseCmp(const char* First, const char* Second, UINTN Count);

// strtoul and strtol: leading white space, a sign, then digits in Base (2 to 36, or 0 for a
// 0x/0 prefix). *End (when not nullptr) receives the first character not used, or Text when no
// digit was read. A value out of range saturates and sets *OutOfRange.
UINT64 CryptStrToUnsigned(const char* Text, char** End, int Base, bool* OutOfRange);
INT64 CryptStrToSigned(const char* Text, char** End, int Base, bool* OutOfRange);

// The calendar date and time in UTC of Seconds since 1970-01-01, as struct tm counts them.
struct CRYPT_CALENDAR_TIME {
  int Second, Minute, Hour, Day, Month, YearSince1900, WeekDay, YearDay;
};
CRYPT_CALENDAR_TIME CryptUtcTime(INT64 Seconds);
