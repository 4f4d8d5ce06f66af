// The bounded copies, which check everything before they write anything.
#include <Library/StringLib.h>

#include "StringChecks.h"

namespace {

enum class Mode { Overwrite, Append };

bool InternalSafeStringIsOverlap(const void* Base1, UINTN Size1, const void* Base2, UINTN Size2) {
  return ToAddress(Base2) - ToAddress(Base1) < Size1 || ToAddress(Base1) - ToAddress(Base2) < Size2;
}

template <typename To, typename From>
EFI_STATUS Copy(Mode How, To* Destination, UINTN DestMax, const From* Source,
                UINTN Length = kMaxStringLength) {
  constexpr bool kNarrows = sizeof(To) < sizeof(From);
  ASSERT_CHARACTER_ALIGNED(Destination);
  ASSERT_CHARACTER_ALIGNED(Source);
  SAFE_STRING_CONSTRAINT_CHECK(Destination != nullptr, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Source != nullptr, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax <= kMaxStringLength, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(Length <= kMaxStringLength, EFI_INVALID_PARAMETER);
  SAFE_STRING_CONSTRAINT_CHECK(DestMax != 0,
                               kNarrows ? EFI_BUFFER_TOO_SMALL : EFI_INVALID_PARAMETER);

  const UINTN Start = How == Mode::Append ? BoundedLength(Destination, DestMax) : 0;
  const UINTN CopyLen = DestMax - Start;
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen != 0, EFI_BAD_BUFFER_SIZE);
  const UINTN SourceLen = BoundedLength(Source, Length < CopyLen ? Length : CopyLen);
  SAFE_STRING_CONSTRAINT_CHECK(CopyLen > SourceLen, EFI_BUFFER_TOO_SMALL);
  SAFE_STRING_CONSTRAINT_CHECK(!InternalSafeStringIsOverlap(Destination, DestMax * sizeof(To),
                                                            Source, (SourceLen + 1) * sizeof(From)),
                               EFI_ACCESS_DENIED);

  Destination += Start;
  for (const From* const End = Source + SourceLen; Source != End; ++Source) {
    if constexpr (kNarrows) ASSERT(*Source < 0x100);
    *Destination++ = static_cast<To>(static_cast<std::make_unsigned_t<From>>(*Source));
  }
  *Destination = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source) {
  return Copy(Mode::Overwrite, Destination, DestMax, Source);
}
EFI_STATUS StrnCpyS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source, UINTN Length) {
  return Copy(Mode::Overwrite, Destination, DestMax, Source, Length);
}
EFI_STATUS StrCatS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source) {
  return Copy(Mode::Append, Destination, DestMax, Source);
}
EFI_STATUS StrnCatS(CHAR16* Destination, UINTN DestMax, const CHAR16* Source, UINTN Length) {
  return Copy(Mode::Append, Destination, DestMax, Source, Length);
}
EFI_STATUS AsciiStrCpyS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source) {
  return Copy(Mode::Overwrite, Destination, DestMax, Source);
}
EFI_STATUS AsciiStrCatS(CHAR8* Destination, UINTN DestMax, const CHAR8* Source) {
  return Copy(Mode::Append, Destination, DestMax, Source);
}
EFI_STATUS AsciiStrToUnicodeStrS(const CHAR8* Source, CHAR16* Destination, UINTN DestMax) {
  return Copy(Mode::Overwrite, Destination, DestMax, Source);
}
EFI_STATUS UnicodeStrToAsciiStrS(const CHAR16* Source, CHAR8* Destination, UINTN DestMax) {
  return Copy(Mode::Overwrite, Destination, DestMax, Source);
}
