// A simple font package, built at compile time from an array of narrow glyphs.
//
//   constexpr EFI_NARROW_GLYPH kGlyphs[] = {{u'\u05D0', 0, {0x00, 0x4E, ...}}, ...};
//   constexpr HiiPackages kFont = SimpleFontPackage<kGlyphs>();
#pragma once

#include <Library/HiiPackages.h>

namespace Internal {

template <const auto& kGlyphs>
inline constexpr auto kFontPackageBytes = []() consteval {
  constexpr UINTN kLength = sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + sizeof(kGlyphs);
  std::array<UINT8, HiiPackages::kPrefixSize + kLength> Bytes{};
  PackageWriter{Bytes.data()}.Put(
      static_cast<UINT32>(Bytes.size()),
      EFI_HII_SIMPLE_FONT_PACKAGE_HDR{
          .Header = EFI_HII_PACKAGE_HEADER::Make(EFI_HII_PACKAGE_SIMPLE_FONTS, kLength),
          .NumberOfNarrowGlyphs = std::size(kGlyphs)},
      kGlyphs);
  return Bytes;
}();

}  // namespace Internal

template <const auto& kGlyphs>
consteval HiiPackages SimpleFontPackage() {
  return HiiPackages{Internal::kFontPackageBytes<kGlyphs>.data()};
}
