// Map lists searched and cut into what a listing shows.
#include "MapList.h"

#include <span>

#include <Library/ShellLib.h>

namespace {

using Text = std::u16string_view;

constexpr CHAR16 kSeparator = u';';
// The prefixes of consistent names, in the order in which a listing prefers them.
constexpr const CHAR16* kConsistentPatterns[] = {u"HD*", u"CD*", u"FP*", u"F*"};
constexpr const CHAR16* kDefaultPrefixes[] = {u"FS", u"BLK"};

// The element of List that starts at Start, without its ";".
Text ElementAt(Text List, UINTN Start) {
  const Text Rest = List.substr(Start);
  return Rest.substr(0, std::min(Rest.find(kSeparator), Rest.size()));
}

Text WithoutTrailingDigits(Text Element) {
  while (!Element.empty() &&
         (Element.back() == u':' || (Element.back() >= u'0' && Element.back() <= u'9'))) {
    Element.remove_suffix(1);
  }
  return Element;
}

// The offset of the first element that matches, or npos; Status tells a failed allocation apart.
UINTN FindElement(Text List, const CHAR16* Pattern, bool Meta, bool StripTrailing,
                  EFI_STATUS& Status) {
  Status = EFI_SUCCESS;
  for (UINTN Start = 0; Start <= List.size();) {
    const Text Element = ElementAt(List, Start);
    const Text Compared = StripTrailing ? WithoutTrailingDigits(Element) : Element;
    bool Matches = false;
    if (Meta) {
      const PoolString Copy = PoolString::CopyOf(Compared);
      if (!Copy) {
        Status = EFI_OUT_OF_RESOURCES;
        return Text::npos;
      }
      EFI_UNICODE_COLLATION_PROTOCOL* const Collation = ShellLibCollation();
      Matches = Collation->MetaiMatch(Collation, Copy.CStr(), Pattern);
    } else {
      Matches = Compared == Text{Pattern};
    }
    if (Matches) return Start;
    Start += Element.size() + 1;
  }
  return Text::npos;
}

bool AnyMatches(Text List, std::span<const CHAR16* const> Patterns, bool Meta, EFI_STATUS& Status) {
  for (const CHAR16* const Pattern : Patterns) {
    if (FindElement(List, Pattern, Meta, true, Status) != Text::npos) return true;
    if (EFI_ERROR(Status)) return false;
  }
  return false;
}

}  // namespace

bool MapSearchList(Text List, const CHAR16* Pattern, PoolString* Match, bool Meta,
                   bool StripTrailing) {
  if (Pattern == nullptr) return false;
  EFI_STATUS Status = EFI_SUCCESS;
  const UINTN Start = FindElement(List, Pattern, Meta, StripTrailing, Status);
  if (Start == Text::npos) return false;
  if (Match != nullptr) {
    *Match = PoolString::CopyOf(ElementAt(List, Start));
    if (!*Match) return false;
  }
  return true;
}

bool MapIsAlphanumeric(Text Value, UINTN Count) {
  for (const CHAR16 Character : Value.substr(0, std::min(Count, Value.size()))) {
    const bool Letter =
        (Character >= u'a' && Character <= u'z') || (Character >= u'A' && Character <= u'Z');
    if (!Letter && !(Character >= u'0' && Character <= u'9')) return false;
  }
  return true;
}

EFI_STATUS MapIsListed(Text List, const MapFilter& Filter) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (Filter.Name != nullptr) {
    PoolString Name = PoolString::CopyOf(Filter.Name);
    if (!Name || (!Name.View().ends_with(u':') && EFI_ERROR(Name.Append(u':')))) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (FindElement(List, Name.CStr(), true, false, Status) != Text::npos) return EFI_SUCCESS;
    RETURN_IF_ERROR(Status);
  } else {
    if (Filter.Consistent && AnyMatches(List, kConsistentPatterns, true, Status)) {
      return EFI_SUCCESS;
    }
    RETURN_IF_ERROR(Status);
    if (Filter.Normal && AnyMatches(List, kDefaultPrefixes, false, Status)) return EFI_SUCCESS;
    RETURN_IF_ERROR(Status);
  }
  if (Filter.TypePattern != nullptr &&
      FindElement(List, Filter.TypePattern, true, true, Status) != Text::npos) {
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Status);
  return EFI_NOT_FOUND;
}

EFI_STATUS MapChooseNames(Text List, bool ConsistentOnly, MapShownNames& Shown) {
  const Text Primary = ElementAt(List, 0);
  const Text AfterPrimary = List.substr(std::min(Primary.size() + 1, List.size()));
  if (ConsistentOnly) {
    for (const CHAR16* const Pattern : kConsistentPatterns) {
      EFI_STATUS Status = EFI_SUCCESS;
      const UINTN Found = FindElement(AfterPrimary, Pattern, true, true, Status);
      RETURN_IF_ERROR(Status);
      if (Found == Text::npos) continue;
      const UINTN Start = Primary.size() + 1 + Found;
      const Text Element = ElementAt(List, Start);
      // The whole list less that element and its ";", and without a ";" left at the end.
      PoolString Aliases = PoolString::CopyOf(List);
      if (!Aliases) return EFI_OUT_OF_RESOURCES;
      Aliases.Erase(Start, std::min(Element.size() + 1, List.size() - Start));
      if (Aliases.View().ends_with(kSeparator)) Aliases.Erase(Aliases.Length() - 1);
      Shown.Name = PoolString::CopyOf(Element);
      Shown.Aliases = std::move(Aliases);
      return Shown.Name ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  Shown.Name = PoolString::CopyOf(Primary);
  Shown.Aliases = PoolString::CopyOf(AfterPrimary);
  return Shown.Name && Shown.Aliases ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
