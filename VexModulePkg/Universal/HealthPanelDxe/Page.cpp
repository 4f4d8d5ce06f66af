// Generating the pages from the drivers' reports, and acting on the user's choice.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiWalk.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>

#include "HealthPanel.h"

EFI_HII_HANDLE mDriverHealthManagerHiiHandle = nullptr;

namespace {

constexpr UINTN kTextLength = 512;

DRIVER_HEALTH_RECORD* mDriverHealthManagerHealthInfo = nullptr;
UINTN mDriverHealthManagerHealthInfoCount = 0;

constexpr EFI_STRING_ID kStatusTexts[] = {
    Str::Healthy, Str::RepairRequired,    Str::ConfigurationRequired,
    Str::Failed,  Str::ReconnectRequired, Str::RebootRequired};

EFI_STATUS EFIAPI RepairNotify(UINTN Value, UINTN Limit) {
  WriteDebugMessage(DEBUG_INFO, "[DriverHealthManagement]RepairNotify: %d/%d\n", Value, Limit);
  return EFI_SUCCESS;
}

EFI_STRING_ID StorePrompt(const DRIVER_HEALTH_RECORD& Entry) {
  CHAR16 Text[kTextLength];
  const PoolString Driver = HealthPanelDriverName(Entry.DriverHealthHandle);
  if (Entry.ControllerHandle != nullptr) {
    const PoolString Controller = HealthPanelControllerName(
        Entry.DriverHealthHandle, Entry.ControllerHandle, Entry.ChildHandle);
    UnicodeFormat(Text, sizeof(Text), u"%s    %s", Driver.CStr(), Controller.CStr());
  } else {
    UnicodeFormat(Text, sizeof(Text), u"%s", Driver.CStr());
  }
  return HiiStoreString(mDriverHealthManagerHiiHandle, 0, Text);
}

// The status, then each of the driver's messages on a line of its own.
EFI_STRING_ID StoreHelp(const DRIVER_HEALTH_RECORD& Entry) {
  CHAR16 Text[kTextLength];
  const EFI_STRING_ID Status =
      Entry.HealthStatus < std::size(kStatusTexts) ? kStatusTexts[Entry.HealthStatus] : Str::Failed;
  const PoolString StatusText = HiiFetchString(mDriverHealthManagerHiiHandle, Status);
  UINTN Length = UnicodeFormat(Text, sizeof(Text), u"%s\n", StatusText.CStr());
  for (const EFI_DRIVER_HEALTH_HII_MESSAGE* Message = Entry.MessageList;
       Message != nullptr && Message->HiiHandle != nullptr; ++Message) {
    const PoolString Line = HiiFetchString(Message->HiiHandle, Message->StringId);
    if (!Line) continue;
    Length +=
        UnicodeFormat(Text + Length, sizeof(Text) - Length * sizeof(CHAR16), u"\n%s", Line.CStr());
  }
  return HiiStoreString(mDriverHealthManagerHiiHandle, 0, Text);
}

// The configuration form set of the driver behind Entry's forms.
EFI_GUID FindConfigurationFormSet(EFI_HII_HANDLE Forms) {
  PoolBytes FormSets;
  if (!EFI_ERROR(HiiGetFormSetOpCodes(Forms, FormSets))) {
    for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{FormSets}) {
      const auto* FormSet = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP);
      if (FormSet != nullptr && FormSetHasClass(*FormSet, kDriverHealthClassGuid)) {
        return FormSet->Guid;
      }
    }
  }
  ASSERT_TEXT(false, "the driver's forms hold no configuration form set");
  return {};
}

void AppendConfigurationLink(OPCODE_HANDLE& Update, const DRIVER_HEALTH_RECORD& Entry,
                             EFI_STRING_ID Prompt, EFI_STRING_ID Help) {
  EFI_HANDLE Driver = nullptr;
  ASSERT_SUCCEEDS(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Entry.HiiHandle, &Driver));
  const PoolString PathText = DevicePathAsText(GetHandleDevicePath(Driver), false, true);
  const EFI_STRING_ID Path =
      PathText ? HiiStoreString(mDriverHealthManagerHiiHandle, 0, PathText.CStr()) : 0;
  const EFI_HII_REF Target{.QuestionId = 0,
                           .FormId = 0,
                           .FormSetGuid = FindConfigurationFormSet(Entry.HiiHandle),
                           .DevicePath = Path};
  HiiAppendGotoFormSetOpCode(Update, Target, {0, Prompt, Help, 0});
}

void AppendEntry(OPCODE_HANDLE& Update, const DRIVER_HEALTH_RECORD& Entry, UINTN Index) {
  const EFI_STRING_ID Prompt = StorePrompt(Entry);
  const EFI_STRING_ID Help = StoreHelp(Entry);
  switch (Entry.HealthStatus) {
    case EfiDriverHealthStatusConfigurationRequired:
      AppendConfigurationLink(Update, Entry, Prompt, Help);
      break;
    case EfiDriverHealthStatusRepairRequired:
    case EfiDriverHealthStatusReconnectRequired:
    case EfiDriverHealthStatusRebootRequired:
      HiiAppendActionOpCode(Update, {static_cast<EFI_QUESTION_ID>(kFirstEntryQuestion + Index),
                                     Prompt, Help, Ifr::kCallback});
      break;
    default:
      HiiAppend(Update, Ifr::Text(Prompt, Help));
      break;
  }
}

void Act(const DRIVER_HEALTH_RECORD& Entry) {
  switch (Entry.HealthStatus) {
    case EfiDriverHealthStatusRepairRequired:
      Entry.DriverHealth->Repair(Entry.DriverHealth, Entry.ControllerHandle, Entry.ChildHandle,
                                 RepairNotify);
      break;
    case EfiDriverHealthStatusReconnectRequired:
      if (EFI_ERROR(gBS->DisconnectController(Entry.ControllerHandle, nullptr, nullptr))) {
        gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      } else {
        gBS->ConnectController(Entry.ControllerHandle, nullptr, nullptr, true);
      }
      break;
    case EfiDriverHealthStatusRebootRequired:
      gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      break;
    case EfiDriverHealthStatusConfigurationRequired:
      ASSERT_TEXT(false, "HealthStatus != EfiDriverHealthStatusConfigurationRequired");
      break;
    default:
      break;
  }
}

}  // namespace

void HealthPanelUpdateForm(bool ConfigureOnly) {
  BmFreeDriverHealthInfo(std::exchange(mDriverHealthManagerHealthInfo, nullptr),
                         std::exchange(mDriverHealthManagerHealthInfoCount, 0));
  mDriverHealthManagerHealthInfo = BmGatherDriverHealthInfo(&mDriverHealthManagerHealthInfoCount);

  HiiFormUpdate Update{kStartLabel, kEndLabel};
  ASSERT(static_cast<bool>(Update));
  if (!Update) return;
  for (UINTN Index = 0; Index < mDriverHealthManagerHealthInfoCount; ++Index) {
    const DRIVER_HEALTH_RECORD& Entry = mDriverHealthManagerHealthInfo[Index];
    if (ConfigureOnly && Entry.HealthStatus != EfiDriverHealthStatusConfigurationRequired) {
      continue;
    }
    AppendEntry(*Update, Entry, Index);
  }
  Update.Apply(mDriverHealthManagerHiiHandle,
               ConfigureOnly ? kHealthPanelConfigureFormSetGuid : kHealthPanelFormSetGuid,
               kHealthForm);
}

void HealthPanelRestoreStrings() {
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List;
  ASSERT_SUCCEEDS(HiiBuildPackageList(kHealthPanelPackageListGuid, {kHealthPanelStrings}, List));
  if (!List) return;
  ASSERT_SUCCEEDS(
      gHiiDatabase->UpdatePackageList(gHiiDatabase, mDriverHealthManagerHiiHandle, List.Get()));
}

EFI_STATUS EFIAPI HealthPanelCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                      EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                      UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                      EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (QuestionId == kAllQuestion || QuestionId == kConfigureQuestion) {
    if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
      HealthPanelUpdateForm(QuestionId == kConfigureQuestion);
    } else if (Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
      HealthPanelRestoreStrings();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
  WriteDebugMessage(DEBUG_ERROR, "QuestionId = %x\n", QuestionId);
  const UINTN Index = QuestionId - kFirstEntryQuestion;
  ASSERT_TEXT(QuestionId >= kFirstEntryQuestion && Index < mDriverHealthManagerHealthInfoCount,
              "Index < mDriverHealthManagerHealthInfoCount");
  if (QuestionId >= kFirstEntryQuestion && Index < mDriverHealthManagerHealthInfoCount) {
    Act(mDriverHealthManagerHealthInfo[Index]);
  }
  HealthPanelUpdateForm(false);
  return EFI_SUCCESS;
}
