// The UEFI HII string protocol: the strings of the package lists in the HII database.
#pragma once

#include <Base/Status.h>
#include <Uefi/Hii.h>

struct EFI_FONT_INFO;

// A language is a whole RFC 4646 tag: "en" does not select "en-US". Sizes are in bytes and count
// the terminator. Every member answers EFI_NOT_FOUND for a list that is not in the database, and
// EFI_INVALID_PARAMETER for a missing argument.
struct EFI_HII_STRING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "0FD96974-23AA-4CDC-B9CB-98D17750322A"_guid;

  // Stores String in Language, under an id that no language of the list uses. A language that the
  // list lacks is added.
  // EFI_OUT_OF_RESOURCES  Memory or the ids have run out.
  EFI_STATUS(EFIAPI* NewString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID* StringId, const CHAR8* Language,
                                const CHAR16* LanguageName, const CHAR16* String,
                                const EFI_FONT_INFO* StringFontInfo);

  // EFI_BUFFER_TOO_SMALL  *StringSize is now the size needed.
  // EFI_INVALID_LANGUAGE  Only other languages have the string.
  // EFI_NOT_FOUND         No language has it.
  EFI_STATUS(EFIAPI* GetString)(const EFI_HII_STRING_PROTOCOL* This, const CHAR8* Language,
                                EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                EFI_STRING String, UINTN* StringSize,
                                EFI_FONT_INFO** StringFontInfo);

  // Language need not have had a text for StringId.
  // EFI_NOT_FOUND  The list lacks the language.
  EFI_STATUS(EFIAPI* SetString)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                EFI_STRING_ID StringId, const CHAR8* Language, const CHAR16* String,
                                const EFI_FONT_INFO* StringFontInfo);

  // The list's languages in the order of their packages, separated by ';'.
  // EFI_BUFFER_TOO_SMALL  *LanguagesSize is now the size needed.
  // EFI_NOT_FOUND         The list has no strings.
  EFI_STATUS(EFIAPI* GetLanguages)(const EFI_HII_STRING_PROTOCOL* This, EFI_HII_HANDLE PackageList,
                                   CHAR8* Languages, UINTN* LanguagesSize);

  EFI_STATUS(EFIAPI* GetSecondaryLanguages)(const EFI_HII_STRING_PROTOCOL* This,
                                            EFI_HII_HANDLE PackageList,
                                            const CHAR8* PrimaryLanguage, CHAR8* SecondaryLanguages,
                                            UINTN* SecondaryLanguagesSize);
};
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);
