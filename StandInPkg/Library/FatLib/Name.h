// Long names, short names and labels. There is no code page: bytes of short names read as Latin-1,
// and only ASCII is written.
#pragma once

#include <optional>
#include <string_view>

#include "Format.h"

namespace Fat {

using NameView = std::u16string_view;

struct NameBuffer {
  NameView View() const { return {Text, Length}; }

  CHAR16 Text[kMaxLongNameParts * LongNamePart::kLength];
  UINTN Length = 0;
};

// Without the leading blanks and the trailing blanks and dots that FAT ignores.
NameView TrimName(NameView Name);
bool IsValidName(NameView Name);

// These two ignore case.
bool IsSameName(NameView First, NameView Second);
UINT32 HashName(NameView Name);

void DecodeShortName(const DirectoryEntry& Entry, NameBuffer& Name);
UINT8 ShortNameChecksum(const ShortName& Name);

// The name in upper case, if it is of the 8.3 form.
std::optional<ShortName> ToShortName(NameView Name);

// A short name such as "LONGNA~1.TXT", a different one for each attempt from 1 on.
ShortName MakeAlias(NameView Name, UINT32 Attempt);

void DecodeLabel(const ShortName& Label, NameBuffer& Name);
std::optional<ShortName> ToLabel(NameView Name);

// The part of Name with this ordinal, and the way back.
LongNamePart MakeLongNamePart(NameView Name, UINT8 Ordinal, UINT8 Checksum);
void CopyLongNamePart(const LongNamePart& Part, CHAR16* Text);

}  // namespace Fat
