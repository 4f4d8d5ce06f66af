// The UEFI Unicode collation protocol: case and wildcard rules for file names.
#pragma once

#include <Base/Guid.h>

struct EFI_UNICODE_COLLATION_PROTOCOL {
  // The second version, whose languages are RFC 4646 tags.
  static constexpr EFI_GUID kGuid = "A4C751FC-23AE-4C3E-92E9-4964CF63F349"_guid;

  INTN(EFIAPI* StriColl)(EFI_UNICODE_COLLATION_PROTOCOL* This, const CHAR16* Str1,
                         const CHAR16* Str2);
  // The pattern may hold *, ? and sets such as [abc] and [a-z]. Case does not matter.
  BOOLEAN(EFIAPI* MetaiMatch)(EFI_UNICODE_COLLATION_PROTOCOL* This, const CHAR16* String,
                              const CHAR16* Pattern);
  void(EFIAPI* StrLwr)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str);
  void(EFIAPI* StrUpr)(EFI_UNICODE_COLLATION_PROTOCOL* This, CHAR16* Str);
  void(EFIAPI* FatToStr)(EFI_UNICODE_COLLATION_PROTOCOL* This, UINTN FatSize, const CHAR8* Fat,
                         CHAR16* String);
  // Returns whether a character had to be replaced.
  BOOLEAN(EFIAPI* StrToFat)(EFI_UNICODE_COLLATION_PROTOCOL* This, const CHAR16* String,
                            UINTN FatSize, CHAR8* Fat);
  const CHAR8* SupportedLanguages;
};

// The first version: the same members, with ISO 639-2 languages.
inline constexpr EFI_GUID kUnicodeCollation1ProtocolGuid =
    "1D85CD7F-F43D-11D2-9A0C-0090273FC14D"_guid;
