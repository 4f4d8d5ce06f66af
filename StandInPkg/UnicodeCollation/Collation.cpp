#include "Collation.h"

#include <string_view>

#include <Library/UefiLib.h>

namespace {

constexpr CHAR16 kLatin1Multiplication = 0xD7;  // The one letter-free spot among the capitals.
constexpr CHAR16 kFatSubstitute = u'_';
constexpr std::u16string_view kFatForbidden = u"\"*+,/:;<=>?[\\]|";

bool IsUpper(CHAR16 Character) {
  return (Character >= u'A' && Character <= u'Z') ||
         (Character >= 0xC0 && Character <= 0xDE && Character != kLatin1Multiplication);
}

bool IsLower(CHAR16 Character) {
  return (Character >= u'a' && Character <= u'z') ||
         (Character >= 0xE0 && Character <= 0xFE && Character != kLatin1Multiplication + 0x20);
}

// The set that starts after "[", against one character. Advances Pattern past the "]".
bool MatchesSet(const CHAR16*& Pattern, CHAR16 Character, bool& IsClosed) {
  const CHAR16 Wanted = ToUpper(Character);
  bool Found = false;
  CHAR16 Previous = 0;
  for (; *Pattern != u'\0' && *Pattern != u']'; ++Pattern) {
    if (*Pattern == u'-' && Previous != 0 && Pattern[1] != u']' && Pattern[1] != u'\0') {
      ++Pattern;
      if (ToUpper(Previous) <= Wanted && Wanted <= ToUpper(*Pattern)) Found = true;
      Previous = 0;
      continue;
    }
    if (ToUpper(*Pattern) == Wanted) Found = true;
    Previous = *Pattern;
  }
  IsClosed = *Pattern == u']';
  if (IsClosed) ++Pattern;
  return Found;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* First, const CHAR16* Second) {
  return CompareIgnoringCase(First, Second);
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* String,
                          const CHAR16* Pattern) {
  return MatchesPattern(String, Pattern);
}

void EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* String) {
  for (; *String != u'\0'; ++String) *String = ToLower(*String);
}

void EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* String) {
  for (; *String != u'\0'; ++String) *String = ToUpper(*String);
}

void EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL*, UINTN FatSize, const CHAR8* Fat,
                     CHAR16* String) {
  for (; FatSize > 0 && *Fat != '\0'; --FatSize) *String++ = static_cast<UINT8>(*Fat++);
  *String = u'\0';
}

// Dots and blanks are left out; what FAT cannot hold becomes "_".
BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* String, UINTN FatSize,
                        CHAR8* Fat) {
  bool WasReplaced = false;
  for (; *String != u'\0' && FatSize > 0; ++String) {
    const CHAR16 Character = ToUpper(*String);
    if (Character == u'.' || Character == u' ') continue;
    const bool IsLegal = Character >= 0x20 && Character <= 0xFF && Character != 0x7F &&
                         kFatForbidden.find(Character) == std::u16string_view::npos;
    WasReplaced |= !IsLegal;
    *Fat++ = static_cast<CHAR8>(IsLegal ? Character : kFatSubstitute);
    --FatSize;
  }
  return WasReplaced;
}

constinit EFI_UNICODE_COLLATION_PROTOCOL mCollation{StriColl, MetaiMatch, StrLwr, StrUpr,
                                                    FatToStr, StrToFat,   "en"};
constinit EFI_UNICODE_COLLATION_PROTOCOL mFirstCollation{StriColl, MetaiMatch, StrLwr, StrUpr,
                                                         FatToStr, StrToFat,   "eng"};

}  // namespace

CHAR16 ToUpper(CHAR16 Character) {
  return IsLower(Character) ? static_cast<CHAR16>(Character - 0x20) : Character;
}

CHAR16 ToLower(CHAR16 Character) {
  return IsUpper(Character) ? static_cast<CHAR16>(Character + 0x20) : Character;
}

INTN CompareIgnoringCase(const CHAR16* First, const CHAR16* Second) {
  while (*First != u'\0' && ToUpper(*First) == ToUpper(*Second)) {
    ++First;
    ++Second;
  }
  return INTN{ToUpper(*First)} - INTN{ToUpper(*Second)};
}

// On a mismatch after a "*", the star takes one more character and the rest is tried again, so
// only the last star is ever returned to.
bool MatchesPattern(const CHAR16* String, const CHAR16* Pattern) {
  const CHAR16* StarPattern = nullptr;
  const CHAR16* StarString = nullptr;
  for (;;) {
    if (*Pattern == u'*') {
      StarPattern = ++Pattern;
      StarString = String;
      continue;
    }
    if (*String == u'\0' && *Pattern == u'\0') return true;
    bool Matched = false;
    if (*String != u'\0') {
      if (*Pattern == u'?') {
        Matched = true;
        ++Pattern;
      } else if (*Pattern == u'[') {
        const CHAR16* Set = Pattern + 1;
        bool IsClosed;
        Matched = MatchesSet(Set, *String, IsClosed) && IsClosed;
        if (Matched) Pattern = Set;
      } else if (*Pattern != u'\0' && ToUpper(*Pattern) == ToUpper(*String)) {
        Matched = true;
        ++Pattern;
      }
    }
    if (Matched) {
      ++String;
      continue;
    }
    if (StarPattern == nullptr || *StarString == u'\0') return false;
    Pattern = StarPattern;
    String = ++StarString;
  }
}

EFI_STATUS InstallUnicodeCollation() {
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_UNICODE_COLLATION_PROTOCOL::kGuid,
                                                &mCollation, &kUnicodeCollation1ProtocolGuid,
                                                &mFirstCollation, nullptr);
}
