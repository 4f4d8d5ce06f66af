// Fetching strings in the user's language, and storing them in every language.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiLib.h>

#include "SizedText.h"

namespace {

// Languages with this prefix hold keywords for programs, not texts for people.
constexpr std::string_view kKeywordLanguagePrefix = "x-UEFI";

}  // namespace

PoolAsciiString HiiGetLanguageList(EFI_HII_HANDLE HiiHandle) {
  ASSERT_NOT_NULL(HiiHandle);
  return ReadSizedText<CHAR8>([HiiHandle](CHAR8* Buffer, UINTN* Size) {
    return gHiiString->GetLanguages(gHiiString, HiiHandle, Buffer, Size);
  });
}

PoolString HiiFetchStringIn(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                            const CHAR8* Language) {
  return ReadSizedText<CHAR16>([=](CHAR16* Buffer, UINTN* Size) {
    return gHiiString->GetString(gHiiString, Language, HiiHandle, StringId, Buffer, Size, nullptr);
  });
}

PoolString HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8* Language) {
  ASSERT_NOT_NULL(HiiHandle);
  ASSERT(StringId != 0);
  const PoolAsciiString Supported = HiiGetLanguageList(HiiHandle);
  if (!Supported) return {};
  PoolBytes Variable;
  GetGlobalVariableAllocated(u"PlatformLang", Variable);
  // Anyone can write the variable, so its terminator cannot be relied on.
  const auto Platform =
      PoolAsciiString::CopyOf({reinterpret_cast<const CHAR8*>(Variable.data()), Variable.size()});
  const PoolAsciiString Best =
      PickBestLanguage(Supported.CStr(), /*Iso639=*/false,
                       {Language != nullptr ? Language : "", Platform.CStr(), Supported.CStr()});
  return Best ? HiiFetchStringIn(HiiHandle, StringId, Best.CStr()) : PoolString{};
}

EFI_STRING_ID HiiStoreString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                             const CHAR16* String) {
  ASSERT_NOT_NULL(HiiHandle);
  ASSERT_NOT_NULL(String);
  const PoolAsciiString Supported = HiiGetLanguageList(HiiHandle);
  CHAR8* const End = Supported.Get() + Supported.Length();
  std::replace(Supported.Get(), End, ';', '\0');

  bool IsStored = false;
  for (const CHAR8* Next = Supported.Get(); Next < End;) {
    const std::string_view Language{Next};
    Next += Language.size() + 1;
    if (Language.starts_with(kKeywordLanguagePrefix)) continue;
    const EFI_STATUS Status = StringId == 0
                                  ? gHiiString->NewString(gHiiString, HiiHandle, &StringId,
                                                          Language.data(), nullptr, String, nullptr)
                                  : gHiiString->SetString(gHiiString, HiiHandle, StringId,
                                                          Language.data(), String, nullptr);
    if (EFI_ERROR(Status)) return 0;
    IsStored = true;
  }
  return IsStored ? StringId : 0;
}
