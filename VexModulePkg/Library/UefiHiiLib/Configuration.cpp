// Configuration headers, and the exchange of a varstore's values with the form browser.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/FormBrowser2.h>
#include <Support/ByteReader.h>

#include "SizedText.h"

namespace {

constinit EFI_FORM_BROWSER2_PROTOCOL* mFormBrowser = nullptr;

// The formatter knows only upper-case digits.
EFI_STATUS AppendHex(PoolString& Text, ByteSpan Bytes) {
  constexpr std::u16string_view kDigits = u"0123456789abcdef";
  for (const UINT8 Byte : Bytes) {
    RETURN_IF_ERROR(Text.Append(kDigits[Byte / 16]));
    RETURN_IF_ERROR(Text.Append(kDigits[Byte % 16]));
  }
  return EFI_SUCCESS;
}

EFI_STATUS BuildHeader(PoolString& Header, const EFI_GUID& Guid, std::u16string_view Name,
                       ByteSpan Path) {
  RETURN_IF_ERROR(Header.Assign(u"GUID="));
  RETURN_IF_ERROR(AppendHex(Header, BytesOf(Guid)));
  RETURN_IF_ERROR(Header.Append(u"&NAME="));
  for (const CHAR16 Character : Name) {
    RETURN_IF_ERROR(AppendHex(Header, BytesOf(__builtin_bswap16(Character))));
  }
  RETURN_IF_ERROR(Header.Append(u"&PATH="));
  return AppendHex(Header, Path);
}

std::optional<std::u16string_view> Stretch(const CHAR16* String, const CHAR16* StartKey,
                                           const CHAR16* StopKey) {
  const CHAR16* Start = StrStr(String, StartKey);
  const CHAR16* Stop = Start != nullptr ? StrStr(Start, StopKey) : nullptr;
  if (Stop == nullptr) return std::nullopt;
  return std::u16string_view{Start, Stop};
}

PoolString RequestForAll(const CHAR16* Header, UINTN Size) {
  return Formatted(u"%s&OFFSET=0&WIDTH=%016LX", Header, Size);
}

}  // namespace

PoolString HiiConstructConfigHdr(const EFI_GUID& VarstoreGuid, const CHAR16* VarstoreName,
                                 EFI_HANDLE DriverHandle) {
  ByteSpan Path;
  if (DriverHandle != nullptr) {
    const EFI_DEVICE_PATH_PROTOCOL* DevicePath = GetHandleDevicePath(DriverHandle);
    if (DevicePath == nullptr) return {};
    Path = AsBytes(DevicePath, UtilGetDevicePathSize(DevicePath));
  }
  PoolString Header;
  if (EFI_ERROR(BuildHeader(Header, VarstoreGuid, VarstoreName, Path))) return {};
  return Header;
}

bool HiiCompareSubString(const CHAR16* FirstString, const CHAR16* SecondString,
                         const CHAR16* StartKey, const CHAR16* StopKey) {
  ASSERT_NOT_NULL(FirstString);
  ASSERT_NOT_NULL(SecondString);
  const auto First = Stretch(FirstString, StartKey, StopKey);
  return First && First == Stretch(SecondString, StartKey, StopKey);
}

bool HiiConfigHdrMatches(const CHAR16* ConfigHdr, const EFI_GUID& VarstoreGuid,
                         const CHAR16* VarstoreName) {
  ASSERT_NOT_NULL(ConfigHdr);
  const PoolString Wanted = HiiConstructConfigHdr(VarstoreGuid, VarstoreName, nullptr);
  return HiiCompareSubString(ConfigHdr, Wanted.CStr(), u"GUID=", u"&NAME=") &&
         HiiCompareSubString(ConfigHdr, Wanted.CStr(), u"&NAME=", u"&PATH=");
}

EFI_STATUS HiiAnswerConfigRequest(const EFI_GUID& VarstoreGuid, const CHAR16* VarstoreName,
                                  EFI_HANDLE DriverHandle, std::span<const UINT8> Block,
                                  const CHAR16* Request, const CHAR16** Progress,
                                  EFI_STRING* Results) {
  const auto Answer = [&](const CHAR16* Elements) {
    return gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Elements, Block.data(), Block.size(),
                                            Results, Progress);
  };
  if (Request != nullptr && StrStr(Request, u"OFFSET") != nullptr) return Answer(Request);

  const PoolString Header = HiiConstructConfigHdr(VarstoreGuid, VarstoreName, DriverHandle);
  const PoolString Whole = RequestForAll(Header.CStr(), Block.size());
  const EFI_STATUS Status = Header && Whole ? Answer(Whole.CStr()) : EFI_OUT_OF_RESOURCES;
  *Progress = Request != nullptr ? Request + StrLen(Request) : nullptr;
  return Status;
}

PoolString HiiGetOrSetBrowserData(const EFI_GUID* VarstoreGuid, const CHAR16* VarstoreName,
                                  const CHAR16* ResultsText) {
  if (mFormBrowser == nullptr && EFI_ERROR(LocateProtocol(mFormBrowser))) return {};
  EFI_STATUS Status = EFI_SUCCESS;
  const auto Exchange = [&](CHAR16* Text, UINTN* Size) {
    Status = mFormBrowser->BrowserCallback(mFormBrowser, Size, Text, ResultsText == nullptr,
                                           VarstoreGuid, VarstoreName);
    return Status;
  };
  if (ResultsText == nullptr) {
    PoolString Text = ReadSizedText<CHAR16>(Exchange);
    // Success without a buffer means that the browser has nothing to tell.
    return !Text && !EFI_ERROR(Status) ? PoolString::CopyOf(u"") : std::move(Text);
  }
  PoolString Text = PoolString::CopyOf(ResultsText);
  UINTN Size = 0;
  if (!Text || EFI_ERROR(Exchange(Text.Get(), &Size))) return {};
  return Text;
}

bool HiiGetBrowserDataBlock(const EFI_GUID* VarstoreGuid, const CHAR16* VarstoreName,
                            UINTN BlockSize, void* Block) {
  PoolString Text = HiiGetOrSetBrowserData(VarstoreGuid, VarstoreName, nullptr);
  if (!Text) return false;
  if (Text.IsEmpty()) return true;
  const CHAR16* Progress = nullptr;
  return !EFI_ERROR(Text.Insert(0, u"&")) && !EFI_ERROR(Text.Insert(0, kHiiPlaceholderHeader)) &&
         !EFI_ERROR(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Text.CStr(), Block,
                                                     &BlockSize, &Progress));
}

bool HiiSetBrowserDataBlock(const EFI_GUID* VarstoreGuid, const CHAR16* VarstoreName,
                            UINTN BufferSize, const void* Buffer) {
  ASSERT_NOT_NULL(Buffer);
  const PoolString Request = RequestForAll(kHiiPlaceholderHeader.data(), BufferSize);
  PoolPtr<CHAR16> Response;
  const CHAR16* Progress = nullptr;
  if (!Request ||
      EFI_ERROR(gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request.CStr(), Buffer,
                                                 BufferSize, Response.Put(), &Progress))) {
    return false;
  }
  const CHAR16* Elements = Response.Get() + kHiiPlaceholderHeader.size() + 1;
  return HiiGetOrSetBrowserData(VarstoreGuid, VarstoreName, Elements) != nullptr;
}
