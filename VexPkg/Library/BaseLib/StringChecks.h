// The checks that the string and conversion routines share.
#pragma once

#include <Base/Address.h>
#include <Library/DebugLib.h>

#define ASSERT_CHARACTER_ALIGNED(String)                      \
  ASSERT_TEXT(IsAligned(ToAddress(String), sizeof *(String)), \
              "((UINTN) " #String " & 0x00000001) == 0")

// Returns Status from the routine unless Condition holds.
#define SAFE_STRING_CONSTRAINT_CHECK(Condition, Status)                                     \
  do {                                                                                      \
    if (!(Condition)) {                                                                     \
      WriteDebugMessage(DEBUG_VERBOSE,                                                      \
                        "%a(%d) %a: SAFE_STRING_CONSTRAINT_CHECK(%a) failed.  Return %r\n", \
                        __FILE__, __LINE__, __func__, "(" #Condition ")", Status);          \
      return Status;                                                                        \
    }                                                                                       \
  } while (false)

template <typename Char>
UINTN BoundedLength(const Char* String, UINTN MaxSize) {
  ASSERT_CHARACTER_ALIGNED(String);
  UINTN Length = 0;
  while (String != nullptr && Length < MaxSize && String[Length] != 0) ++Length;
  return Length;
}
