// The strings of one language of a package list.
#pragma once

#include <Support/ByteReader.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>
#include <Uefi/Hii.h>

class StringTable {
 public:
  // Both start an empty table. EFI_INVALID_PARAMETER: the package is malformed, or holds a kind of
  // block other than UCS-2 text and skip.
  EFI_STATUS Load(ByteSpan Package);
  EFI_STATUS SetLanguage(std::string_view Language) { return mLanguage.Assign(Language); }

  // Appends the table as a string package.
  EFI_STATUS Export(PoolBytes& Output) const;

  std::string_view Language() const { return mLanguage; }
  UINTN NextId() const { return mTexts.size() + 1; }

  // The text with its terminator, at any alignment; empty if there is none.
  ByteSpan Find(EFI_STRING_ID Id) const;
  EFI_STATUS Set(EFI_STRING_ID Id, ByteSpan Text);

 private:
  EFI_STATUS LoadBlocks(ByteReader& Reader);

  PoolAsciiString mLanguage;
  EFI_STRING_ID mLanguageName = kLanguageNameStringId;
  PoolVector<PoolBytes> mTexts;  // From id 1 on.
};
