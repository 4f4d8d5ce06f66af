// The HII string protocol. Fonts are not kept.
#include <algorithm>

#include <Library/StringLib.h>

#include "Database.h"

namespace {

ByteSpan TextBytes(const CHAR16* String) { return AsBytes(String, StrSize(String)); }

// RFC 4646 tags are compared without regard to case.
StringTable* FindLanguage(PackageList& List, std::string_view Language) {
  for (StringTable& Table : List.Packages.Languages) {
    if (std::ranges::equal(Table.Language(), Language, {}, UpcaseChar16, UpcaseChar16)) {
      return &Table;
    }
  }
  return nullptr;
}

EFI_STATUS AddLanguage(PackageList& List, const CHAR8* Language, const CHAR16* Name) {
  StringTable Table;
  RETURN_IF_ERROR(Table.SetLanguage(Language));
  RETURN_IF_ERROR(Table.Set(kLanguageNameStringId, TextBytes(Name != nullptr ? Name : u"")));
  return List.Packages.Languages.Append(std::move(Table));
}

EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL* /*This*/, EFI_HII_HANDLE Handle,
                            EFI_STRING_ID* StringId, const CHAR8* Language,
                            const CHAR16* LanguageName, const CHAR16* String,
                            const EFI_FONT_INFO* /*StringFontInfo*/) {
  if (StringId == nullptr || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  PackageList* List = FindPackageList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  if (FindLanguage(*List, Language) == nullptr) {
    RETURN_IF_ERROR(AddLanguage(*List, Language, LanguageName));
  }
  UINTN Id = 0;
  for (const StringTable& Table : List->Packages.Languages) Id = std::max(Id, Table.NextId());
  if (Id > UINT16_MAX) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(FindLanguage(*List, Language)->Set(Id, TextBytes(String)));
  *StringId = Id;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL* /*This*/, const CHAR8* Language,
                            EFI_HII_HANDLE Handle, EFI_STRING_ID StringId, EFI_STRING String,
                            UINTN* StringSize, EFI_FONT_INFO** StringFontInfo) {
  if (Language == nullptr || StringId == 0 || StringSize == nullptr) return EFI_INVALID_PARAMETER;
  PackageList* List = FindPackageList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  const auto HasString = [StringId](const StringTable& Table) {
    return !Table.Find(StringId).empty();
  };
  const StringTable* Table = FindLanguage(*List, Language);
  if (Table == nullptr || !HasString(*Table)) {
    return std::ranges::any_of(List->Packages.Languages, HasString) ? EFI_INVALID_LANGUAGE
                                                                    : EFI_NOT_FOUND;
  }
  if (StringFontInfo != nullptr) *StringFontInfo = nullptr;
  return CopyToCaller(Table->Find(StringId), *StringSize, String);
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL* /*This*/, EFI_HII_HANDLE Handle,
                            EFI_STRING_ID StringId, const CHAR8* Language, const CHAR16* String,
                            const EFI_FONT_INFO* /*StringFontInfo*/) {
  if (StringId == 0 || Language == nullptr || String == nullptr) return EFI_INVALID_PARAMETER;
  PackageList* List = FindPackageList(Handle);
  StringTable* Table = List != nullptr ? FindLanguage(*List, Language) : nullptr;
  return Table != nullptr ? Table->Set(StringId, TextBytes(String)) : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL* /*This*/, EFI_HII_HANDLE Handle,
                               CHAR8* Languages, UINTN* LanguagesSize) {
  if (LanguagesSize == nullptr) return EFI_INVALID_PARAMETER;
  const PackageList* List = FindPackageList(Handle);
  if (List == nullptr || List->Packages.Languages.empty()) return EFI_NOT_FOUND;
  PoolAsciiString Joined;
  for (const StringTable& Table : List->Packages.Languages) {
    if (!Joined.IsEmpty()) RETURN_IF_ERROR(Joined.Append(';'));
    RETURN_IF_ERROR(Joined.Append(Table.Language()));
  }
  return CopyToCaller(AsBytes(Joined.CStr(), Joined.SizeInBytes()), *LanguagesSize, Languages);
}

}  // namespace

constinit EFI_HII_STRING_PROTOCOL gStringProtocol = {
    .NewString = NewString,
    .GetString = GetString,
    .SetString = SetString,
    .GetLanguages = GetLanguages,
    .GetSecondaryLanguages = kAnswer<EFI_UNSUPPORTED>,
};
