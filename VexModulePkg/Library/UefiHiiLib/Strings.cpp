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
  const PoolAsciiString Supported = HiiGetLanguageList(HiiHandle);
  return Supported ? HiiStoreStringIn(HiiHandle, StringId, String, Supported) : 0;
}

EFI_STRING_ID HiiStoreStringIn(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                               const CHAR16* String, std::string_view Languages) {
  ASSERT_NOT_NULL(HiiHandle);
  ASSERT_NOT_NULL(String);
  bool IsStored = false;
  for (std::string_view Rest = Languages; !Rest.empty();) {
    const std::string_view Tag = Rest.substr(0, Rest.find(';'));
    Rest.remove_prefix(std::min(Rest.size(), Tag.size() + 1));
    if (Tag.empty() || Tag.starts_with(kKeywordLanguagePrefix)) continue;
    const PoolAsciiString Language = PoolAsciiString::CopyOf(Tag);
    if (!Language) return 0;
    const EFI_STATUS Status = StringId == 0
                                  ? gHiiString->NewString(gHiiString, HiiHandle, &StringId,
                                                          Language.CStr(), nullptr, String, nullptr)
                                  : gHiiString->SetString(gHiiString, HiiHandle, StringId,
                                                          Language.CStr(), String, nullptr);
    if (EFI_ERROR(Status)) return 0;
    IsStored = true;
  }
  return IsStored ? StringId : 0;
}
