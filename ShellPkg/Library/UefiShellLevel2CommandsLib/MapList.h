// The text side of map: a device's map list, as the shell protocol gives it ("FS0:;HD0b:;BLK1:",
// the primary name first), searched by name or pattern, and the names that a listing shows.
#pragma once

#include <string_view>

#include <Support/PoolString.h>

// Whether an element of the ";"-separated List equals Pattern: exactly, or with Meta as a pattern
// of the collation ignoring case. With StripTrailing an element is compared without its trailing
// digits and colons ("BLK12:" as "BLK", "HD0b:" as "HD0b"). The first matching element, whole,
// goes to *Match when it is given.
bool MapSearchList(std::u16string_view List, const CHAR16* Pattern, PoolString* Match, bool Meta,
                   bool StripTrailing);

// Whether the first Count characters of Text (all of it when it is shorter) are ASCII letters or
// digits.
bool MapIsAlphanumeric(std::u16string_view Text, UINTN Count);

// Which devices a listing shows: those whose list has Name (a colon is added when missing), or,
// without a name, a consistent name (Consistent), a default name (Normal) or a name that matches
// TypePattern ("hd*").
struct MapFilter {
  const CHAR16* Name = nullptr;
  bool Consistent = false;
  bool Normal = false;
  const CHAR16* TypePattern = nullptr;
};
//   EFI_NOT_FOUND         the device is not shown.
//   EFI_OUT_OF_RESOURCES
EFI_STATUS MapIsListed(std::u16string_view List, const MapFilter& Filter);

// The name that a listing shows for a device and the rest of its list. It is the primary name,
// unless only consistent names are asked for: then the first consistent name after it.
struct MapShownNames {
  PoolString Name;
  PoolString Aliases;
};
//   EFI_OUT_OF_RESOURCES
EFI_STATUS MapChooseNames(std::u16string_view List, bool ConsistentOnly, MapShownNames& Shown);
