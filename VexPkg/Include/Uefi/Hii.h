// The packages of the UEFI human interface infrastructure (HII). They are byte-packed and may lie
// at any address. The contents of a forms package are in Ifr.h.
#pragma once

#include <Base/Guid.h>

using EFI_HII_HANDLE = void*;
using EFI_STRING = CHAR16*;
using EFI_STRING_ID = UINT16;  // Counted from 1; 0 is no string.

// The packages follow; the last is of type EFI_HII_PACKAGE_END.
struct [[gnu::packed]] EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // Of the whole list.
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

enum : UINT8 {
  EFI_HII_PACKAGE_TYPE_ALL = 0x00,
  EFI_HII_PACKAGE_TYPE_GUID = 0x01,
  EFI_HII_PACKAGE_FORMS = 0x02,
  EFI_HII_PACKAGE_STRINGS = 0x04,
  EFI_HII_PACKAGE_FONTS = 0x05,
  EFI_HII_PACKAGE_IMAGES = 0x06,
  EFI_HII_PACKAGE_SIMPLE_FONTS = 0x07,
  EFI_HII_PACKAGE_DEVICE_PATH = 0x08,
  EFI_HII_PACKAGE_END = 0xDF,
};

struct [[gnu::packed]] EFI_HII_PACKAGE_HEADER {
  static constexpr UINTN kMaxLength = 0xFFFFFF;

  static constexpr EFI_HII_PACKAGE_HEADER Make(UINT8 Type, UINTN Length) {
    return {static_cast<UINT16>(Length), static_cast<UINT8>(Length >> 16), Type};
  }
  // Of the whole package.
  constexpr UINTN Length() const { return LengthLow | UINTN{LengthHigh} << 16; }

  UINT16 LengthLow;
  UINT8 LengthHigh;
  UINT8 Type;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

inline constexpr auto kHiiEndPackage =
    EFI_HII_PACKAGE_HEADER::Make(EFI_HII_PACKAGE_END, sizeof(EFI_HII_PACKAGE_HEADER));

// The strings of one language. Its terminated ASCII tag follows, then the string blocks.
struct [[gnu::packed]] EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;           // With the language tag.
  UINT32 StringInfoOffset;  // Of the first block, from the start of the package.
  CHAR16 LanguageWindow[16];
  EFI_STRING_ID LanguageName;
};
static_assert(sizeof(EFI_HII_STRING_PACKAGE_HDR) == 46);

// The string that holds a language's printable name.
inline constexpr EFI_STRING_ID kLanguageNameStringId = 1;

// A string block is its type byte and what is noted here.
enum : UINT8 {
  EFI_HII_SIBT_END = 0x00,
  EFI_HII_SIBT_STRING_UCS2 = 0x14,  // The terminated text of the next id.
  EFI_HII_SIBT_SKIP2 = 0x21,        // A UINT16: the number of ids that have no text.
};

inline constexpr UINTN EFI_GLYPH_HEIGHT = 19;

struct [[gnu::packed]] EFI_NARROW_GLYPH {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];  // A byte for each row, from the top.
};
static_assert(sizeof(EFI_NARROW_GLYPH) == 22);

// The narrow glyphs follow, then the wide ones.
struct [[gnu::packed]] EFI_HII_SIMPLE_FONT_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
};
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8);
