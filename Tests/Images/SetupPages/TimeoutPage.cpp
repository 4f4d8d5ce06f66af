// A page on the front page that edits the boot time-out, kept in the "Timeout" variable.
#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiFormBuilder.h>
#include <Library/HiiStringBuilder.h>
#include <Library/UefiLib.h>
#include <Support/ByteReader.h>

#include "Fixtures.h"

namespace {

constexpr EFI_GUID kFormSetGuid = "3D8A1C52-7B0E-4F6A-9C23-5E41B7D2A086"_guid;
constexpr EFI_GUID kFrontPageClassGuid = "E58809F8-FBC1-48E2-883A-A30FDC4B441E"_guid;
constexpr CHAR16 kStoreName[] = u"TimeoutData";
constexpr UINT32 kLasting =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

struct TIMEOUT_DATA {
  UINT16 Timeout;
};

enum : EFI_STRING_ID { kTitle = 2, kHelp, kTimeout, kTimeoutHelp };
constexpr HiiText kTexts[] = {
    {kTitle, u"Boot Options"},
    {kHelp, u"The time-out of the boot manager"},
    {kTimeout, u"Auto Boot Time-out"},
    {kTimeoutHelp, u"Seconds to wait for a key before the first boot option starts"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts}};
constinit const HiiPackages kStrings = StringPackages<kLanguages>();

constinit const HiiPackages kForms = Ifr::FormPackage([] {
  using namespace Ifr;
  return FormSet(
      {kFormSetGuid, kTitle, kHelp, kFrontPageClassGuid}, DefaultStores(),
      VarStore<TIMEOUT_DATA>(1, kFormSetGuid, kStoreName),
      Form(1, kTitle,
           Numeric<UINT16>(
               {kTimeout, kTimeout, kTimeoutHelp, 0, {1, offsetof(TIMEOUT_DATA, Timeout)}},
               {0, 600, 1})));
});

TIMEOUT_DATA ReadTimeout() {
  TIMEOUT_DATA Data{};
  UINTN Size = sizeof Data.Timeout;
  gRT->GetVariable(EFI_TIME_OUT_VARIABLE_NAME, &kGlobalVariableGuid, nullptr, &Size, &Data.Timeout);
  return Data;
}

EFI_STATUS EFIAPI Extract(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Request,
                          const CHAR16** Progress, EFI_STRING* Results) {
  const TIMEOUT_DATA Data = ReadTimeout();
  return HiiAnswerConfigRequest(kFormSetGuid, kStoreName, nullptr, BytesOf(Data), Request, Progress,
                                Results);
}

EFI_STATUS EFIAPI Route(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, const CHAR16* Configuration,
                        const CHAR16** Progress) {
  TIMEOUT_DATA Data = ReadTimeout();
  UINTN Size = sizeof Data;
  RETURN_IF_ERROR(gHiiConfigRouting->ConfigToBlock(
      gHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&Data), &Size, Progress));
  WriteDebugMessage(DEBUG_INFO, "TimeoutPage: storing %d\n", Data.Timeout);
  return gRT->SetVariable(EFI_TIME_OUT_VARIABLE_NAME, &kGlobalVariableGuid, kLasting,
                          sizeof Data.Timeout, &Data.Timeout);
}

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL*, EFI_BROWSER_ACTION,
                           EFI_QUESTION_ID, UINT8, EFI_IFR_TYPE_VALUE*,
                           EFI_BROWSER_ACTION_REQUEST*) {
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mAccess{Extract, Route, Callback};
HiiPage mPage;

}  // namespace

EFI_STATUS PublishTimeoutPage() {
  return mPage.Publish(kFormSetGuid, mAccess, kFormSetGuid, {kStrings, kForms});
}
