// Case folds only a to z; the shell's tests need nothing more.
#include "Collation.h"

namespace {

CHAR16 Upper(CHAR16 Character) {
  return Character >= u'a' && Character <= u'z' ? Character - u'a' + u'A' : Character;
}
CHAR16 Lower(CHAR16 Character) {
  return Character >= u'A' && Character <= u'Z' ? Character - u'A' + u'a' : Character;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* First, const CHAR16* Second) {
  for (; Upper(*First) == Upper(*Second); ++First, ++Second) {
    if (*First == u'\0') return 0;
  }
  return static_cast<INTN>(Upper(*First)) - static_cast<INTN>(Upper(*Second));
}

// Whether Character is in the set that Pattern opens ("[abc]", "[a-z]"); Pattern moves past it.
// An unclosed set matches nothing.
bool MatchSet(const CHAR16*& Pattern, CHAR16 Character) {
  bool Found = false;
  CHAR16 Previous = 0;
  for (++Pattern; *Pattern != u']'; ++Pattern) {
    if (*Pattern == u'\0') return false;
    if (*Pattern == u'-' && Previous != 0 && Pattern[1] != u']' && Pattern[1] != u'\0') {
      ++Pattern;
      Found |= Upper(Character) >= Upper(Previous) && Upper(Character) <= Upper(*Pattern);
      Previous = 0;
      continue;
    }
    Found |= Upper(*Pattern) == Upper(Character);
    Previous = *Pattern;
  }
  ++Pattern;
  return Found;
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL* This, const CHAR16* String,
                          const CHAR16* Pattern) {
  for (;; ++String) {
    switch (*Pattern) {
      case u'\0':
        return *String == u'\0';
      case u'*':
        // Each position of the rest may start what follows the star.
        for (const CHAR16* Rest = String;; ++Rest) {
          if (MetaiMatch(This, Rest, Pattern + 1)) return true;
          if (*Rest == u'\0') return false;
        }
      case u'?':
        if (*String == u'\0') return false;
        ++Pattern;
        break;
      case u'[':
        if (*String == u'\0' || !MatchSet(Pattern, *String)) return false;
        break;
      default:
        if (Upper(*String) != Upper(*Pattern)) return false;
        ++Pattern;
        break;
    }
  }
}

void EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* String) {
  for (; *String != u'\0'; ++String) *String = Lower(*String);
}

void EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL*, CHAR16* String) {
  for (; *String != u'\0'; ++String) *String = Upper(*String);
}

void EFIAPI FatToStr(EFI_UNICODE_COLLATION_PROTOCOL*, UINTN FatSize, const CHAR8* Fat,
                     CHAR16* String) {
  for (UINTN Index = 0; Index < FatSize && Fat[Index] != '\0'; ++Index) {
    *String++ = static_cast<UINT8>(Fat[Index]);
  }
  *String = u'\0';
}

BOOLEAN EFIAPI StrToFat(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* String, UINTN FatSize,
                        CHAR8* Fat) {
  bool Replaced = false;
  for (UINTN Index = 0; Index < FatSize && *String != u'\0'; ++Index, ++String) {
    const bool Plain = *String < 0x7F && *String != u' ';
    Fat[Index] = Plain ? static_cast<CHAR8>(Upper(*String)) : '_';
    Replaced |= !Plain;
  }
  return Replaced;
}

}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL gTestCollation{StriColl, MetaiMatch, StrLwr, StrUpr,
                                              FatToStr, StrToFat,   "en"};
