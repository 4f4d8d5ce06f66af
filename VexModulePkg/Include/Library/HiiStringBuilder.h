// String packages, built at compile time from tables of texts.
//
//   // Strings.h
//   namespace Str {
//   enum : EFI_STRING_ID { Title = 2, Continue = 8, CopyHelp };
//   }
//   extern const HiiPackages kStrings;
//
//   // Strings.cpp
//   constexpr HiiText kEnglish[] = {
//       {Str::Title, u"Front Page"},
//       {Str::Continue, u"Continue"},
//       {Str::CopyHelp, WithCrLf(uR"(.TH cp 0 "copy files"
//   .SH NAME
//   )")},
//   };
//   constexpr HiiText kFrench[] = {{Str::Continue, u"Continuer"}};
//   constexpr HiiLanguage kLanguages[] = {
//       {"en-US", u"English", kEnglish},
//       {"fr-FR", u"Français", kFrench, kEnglish},
//   };
//   constinit const HiiPackages kStrings = StringPackages<kLanguages>();
//
// A table lists its texts by rising id, from 2 on, and may leave gaps. An id that is repeated or
// out of order does not compile.
#pragma once

#include <algorithm>
#include <string_view>

#include <Library/HiiPackages.h>

// A literal whose length is known from its type, so that nothing has to scan it.
struct HiiLiteral {
  constexpr HiiLiteral() = default;
  template <UINTN kSize>
  consteval HiiLiteral(const CHAR16 (&Literal)[kSize]) : Text(Literal, kSize - 1) {}

  std::u16string_view Text;
  bool ExpandsNewLines = false;
};

// For a raw literal of many lines: each "\n" is stored as "\r\n".
consteval HiiLiteral WithCrLf(HiiLiteral Literal) {
  Literal.ExpandsNewLines = true;
  return Literal;
}

struct HiiText {
  EFI_STRING_ID Id;
  HiiLiteral Literal;
};

struct HiiLanguage {
  std::string_view Tag;
  HiiLiteral Name;  // String 1.
  std::span<const HiiText> Texts = {};
  std::span<const HiiText> Untranslated = {};  // Supplies the ids that Texts lacks.
};

namespace Internal {

// Never defined: reaching it stops the compilation.
void StringIdIsRepeatedOrOutOfOrder();

// Calls Visit(Skipped, Literal) for each string of Language, with the number of unused ids before.
template <typename Visitor>
consteval void ForEachText(const HiiLanguage& Language, Visitor Visit) {
  Visit(0, Language.Name);
  UINTN NextId = kLanguageNameStringId + 1;
  auto Own = Language.Texts;
  auto Other = Language.Untranslated;
  while (!Own.empty() || !Other.empty()) {
    const bool IsOwn = Other.empty() || (!Own.empty() && Own.front().Id <= Other.front().Id);
    const HiiText& Text = IsOwn ? Own.front() : Other.front();
    if (Text.Id < NextId) StringIdIsRepeatedOrOutOfOrder();
    Visit(Text.Id - NextId, Text.Literal);
    NextId = Text.Id + 1;
    if (IsOwn) Own = Own.subspan(1);
    if (!Other.empty() && Other.front().Id == Text.Id) Other = Other.subspan(1);
  }
}

consteval UINTN StoredLength(const HiiLiteral& Literal) {
  UINTN Length = Literal.Text.size();
  if (Literal.ExpandsNewLines) {
    for (const CHAR16 Character : Literal.Text) Length += Character == u'\n';
  }
  return Length;
}

consteval UINTN StringHeaderSize(const HiiLanguage& Language) {
  return sizeof(EFI_HII_STRING_PACKAGE_HDR) + Language.Tag.size() + 1;
}

consteval UINTN StringPackageSize(const HiiLanguage& Language) {
  UINTN Size = StringHeaderSize(Language) + sizeof(EFI_HII_SIBT_END);
  ForEachText(Language, [&Size](UINTN Skipped, const HiiLiteral& Literal) consteval {
    if (Skipped != 0) Size += sizeof(EFI_HII_SIBT_SKIP2) + sizeof(UINT16);
    Size += sizeof(EFI_HII_SIBT_STRING_UCS2) + (StoredLength(Literal) + 1) * sizeof(CHAR16);
  });
  return Size;
}

consteval UINTN StringPackagesSize(std::span<const HiiLanguage> Languages) {
  UINTN Size = HiiPackages::kPrefixSize;
  for (const HiiLanguage& Language : Languages) Size += StringPackageSize(Language);
  return Size;
}

// Writes into zeroed memory. The compiler interprets the loop over the characters, so that loop
// makes no calls and stores no zeros.
class StringPackageWriter : public PackageWriter {
 public:
  using PackageWriter::PackageWriter;

  consteval void PutPackage(const HiiLanguage& Language) {
    const auto HeaderSize = static_cast<UINT32>(StringHeaderSize(Language));
    const PackageWriter Header{mNext};
    const UINT8* Start = mNext;
    mNext += sizeof(EFI_HII_STRING_PACKAGE_HDR);
    mNext = std::ranges::copy(Language.Tag, mNext).out + 1;
    ForEachText(Language, [this](UINTN Skipped, const HiiLiteral& Literal) consteval {
      if (Skipped != 0) Put(EFI_HII_SIBT_SKIP2, static_cast<UINT16>(Skipped));
      PutString(Literal);
    });
    *mNext++ = EFI_HII_SIBT_END;
    PackageWriter{Header}.Put(EFI_HII_STRING_PACKAGE_HDR{
        .Header = EFI_HII_PACKAGE_HEADER::Make(EFI_HII_PACKAGE_STRINGS, mNext - Start),
        .HdrSize = HeaderSize,
        .StringInfoOffset = HeaderSize,
        .LanguageName = kLanguageNameStringId});
  }

 private:
  consteval void PutString(const HiiLiteral& Literal) {
    UINT8* Next = mNext;
    *Next++ = EFI_HII_SIBT_STRING_UCS2;
    for (const CHAR16 Character : Literal.Text) {
      if (Character == u'\n' && Literal.ExpandsNewLines) {
        *Next = '\r';
        Next += sizeof(CHAR16);
      }
      *Next = static_cast<UINT8>(Character);
      if (Character > UINT8_MAX) Next[1] = Character >> 8;
      Next += sizeof(CHAR16);
    }
    mNext = Next + sizeof(CHAR16);
  }
};

template <const auto& kLanguages>
inline constexpr auto kStringPackageBytes = []() consteval {
  std::array<UINT8, StringPackagesSize(kLanguages)> Bytes{};
  StringPackageWriter Writer{Bytes.data()};
  Writer.Put(static_cast<UINT32>(Bytes.size()));
  for (const HiiLanguage& Language : kLanguages) Writer.PutPackage(Language);
  return Bytes;
}();

}  // namespace Internal

// One package for each entry of an array of HiiLanguage, in its order. The first language is used
// when the platform's is not among them.
template <const auto& kLanguages>
consteval HiiPackages StringPackages() {
  return HiiPackages{Internal::kStringPackageBytes<kLanguages>.data()};
}
