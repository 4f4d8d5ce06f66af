// Before an ordinary boot: the reports of the drivers that implement driver health, their repairs,
// configuration forms and reconnections.
#include <Library/HiiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/FormBrowser2.h>

#include "Internal.h"

namespace {

constexpr const CHAR8* kHealthNames[] = {"Healthy", "Repair Required",    "Configuration Required",
                                         "Failed",  "Reconnect Required", "Reboot Required"};
constexpr UINTN kMostReconnectRepairs = 10;
// A driver that never leaves Repair Required or Configuration Required must not stop the boot.
constexpr UINTN kMostRepairPasses = 10;

const CHAR8* HealthName(EFI_DRIVER_HEALTH_STATUS Status) {
  return Status < std::size(kHealthNames) ? kHealthNames[Status] : "Unknown";
}

// Both go to the console and to the debug log.
void ShowLine(const CHAR16* Format, const auto&... Values) {
  const PoolString Line = Formatted(Format, Values...);
  ConsolePrint(u"%s", Line);
  WriteDebugMessage(DEBUG_INFO, "%s", Line);
}

EFI_STATUS EFIAPI RepairNotify(UINTN Value, UINTN Limit) {
  ShowLine(u"[BDS]RepairNotify: %d/%d\n", Value, Limit);
  return EFI_SUCCESS;
}

PoolAsciiString ReadLanguage(const CHAR16* Name, const CHAR8* Default) {
  PoolBytes Value;
  if (EFI_ERROR(GetGlobalVariableAllocated(Name, Value)) || Value.empty()) {
    return PoolAsciiString::CopyOf(Default);
  }
  return PoolAsciiString::CopyOf(
      {reinterpret_cast<const CHAR8*>(Value.data()),
       std::string_view{reinterpret_cast<const CHAR8*>(Value.data()), Value.size()}.find('\0')});
}

template <typename Protocol>
PoolString NameFrom(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, bool Iso639,
                    const CHAR16* LanguageVariable, const CHAR8* DefaultLanguage) {
  Protocol* Names = nullptr;
  if (EFI_ERROR(HandleProtocol(Driver, Names))) return {};
  const PoolAsciiString Wanted = ReadLanguage(LanguageVariable, DefaultLanguage);
  const PoolAsciiString Language =
      PickBestLanguage(Names->SupportedLanguages, Iso639, {Wanted.CStr(), DefaultLanguage});
  const CHAR16* Name = nullptr;
  if (!Language ||
      EFI_ERROR(Names->GetControllerName(Names, Controller, Child, Language.CStr(), &Name)) ||
      Name == nullptr) {
    return {};
  }
  return PoolString::CopyOf(Name);
}

PoolString BmGetControllerName(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  PoolString Name = NameFrom<EFI_COMPONENT_NAME2_PROTOCOL>(
      Driver, Controller, Child, false, EFI_PLATFORM_LANG_VARIABLE_NAME, "en-US");
  if (!Name) {
    Name = NameFrom<EFI_COMPONENT_NAME_PROTOCOL>(Driver, Controller, Child, true,
                                                 EFI_LANG_VARIABLE_NAME, "eng");
  }
  if (!Name) {
    Name =
        DevicePathAsText(GetHandleDevicePath(Child != nullptr ? Child : Controller), false, false);
  }
  return Name;
}

void BmPrintDriverHealthMessages(const DRIVER_HEALTH_RECORD& Record) {
  if (Record.MessageList == nullptr || Record.MessageList[0].HiiHandle == nullptr) return;
  const PoolString Name =
      BmGetControllerName(Record.DriverHealthHandle, Record.ControllerHandle, Record.ChildHandle);
  ShowLine(u"Controller: %s\n", Name);
  for (const EFI_DRIVER_HEALTH_HII_MESSAGE* Message = Record.MessageList;
       Message->HiiHandle != nullptr; ++Message) {
    const PoolString Text = HiiFetchString(Message->HiiHandle, Message->StringId);
    if (Text) ShowLine(u"  %s\n", Text);
  }
}

struct HealthRecords {
  HealthRecords() { Items = BmGatherDriverHealthInfo(&Count); }
  HealthRecords(const HealthRecords&) = delete;
  ~HealthRecords() { BmFreeDriverHealthInfo(Items, Count); }
  DRIVER_HEALTH_RECORD* begin() const { return Items; }
  DRIVER_HEALTH_RECORD* end() const { return Items + Count; }
  DRIVER_HEALTH_RECORD* Items = nullptr;
  UINTN Count = 0;
};

void ShowConfigurationForm(const EFI_FORM_BROWSER2_PROTOCOL& Browser) {
  for (const EFI_HII_HANDLE Handle : HiiGetAllHandles()) {
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    if (!EFI_ERROR(Browser.SendForm(&Browser, &Handle, 1, &kDriverHealthFormSetGuid, 0, nullptr,
                                    &Request))) {
      return;
    }
  }
}

// Returns whether another pass is needed.
bool RepairPass(const EFI_FORM_BROWSER2_PROTOCOL& Browser) {
  bool ConfigurationRequired = false;
  bool RepairRequired = false;
  const HealthRecords Records;
  for (DRIVER_HEALTH_RECORD& Record : Records) {
    if (Record.HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
      ConfigurationRequired = true;
    } else if (Record.HealthStatus == EfiDriverHealthStatusRepairRequired) {
      RepairRequired = true;
      BmPrintDriverHealthMessages(Record);
      const EFI_STATUS Repaired = Record.DriverHealth->Repair(
          Record.DriverHealth, Record.ControllerHandle, Record.ChildHandle, RepairNotify);
      if (!EFI_ERROR(Repaired) && !ConfigurationRequired) {
        EFI_DRIVER_HEALTH_STATUS Now = EfiDriverHealthStatusHealthy;
        Record.DriverHealth->GetHealthStatus(Record.DriverHealth, Record.ControllerHandle,
                                             Record.ChildHandle, &Now, nullptr, nullptr);
        ConfigurationRequired = Now == EfiDriverHealthStatusConfigurationRequired;
      }
    }
  }
  if (ConfigurationRequired) ShowConfigurationForm(Browser);
  return ConfigurationRequired || RepairRequired;
}

}  // namespace

EFI_STATUS BmCollectDriverHealth(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverHealthHandle,
                                 EFI_HANDLE ChildHandle, UINTN* Count,
                                 DRIVER_HEALTH_RECORD** Array) {
  ASSERT_NOT_NULL(DriverHealthHandle);
  EFI_DRIVER_HEALTH_PROTOCOL* Health = nullptr;
  ASSERT_SUCCEEDS(HandleProtocol(DriverHealthHandle, Health));
  if (Health == nullptr) return EFI_NOT_FOUND;

  DRIVER_HEALTH_RECORD Record{
      Health,  DriverHealthHandle,          ControllerHandle, ChildHandle, nullptr,
      nullptr, EfiDriverHealthStatusHealthy};
  EFI_STATUS Status = EFI_SUCCESS;
  if (ControllerHandle == nullptr) {
    Status =
        Health->GetHealthStatus(Health, nullptr, nullptr, &Record.HealthStatus, nullptr, nullptr);
    if (EFI_ERROR(Status) || Record.HealthStatus != EfiDriverHealthStatusHealthy) return Status;
    // A healthy driver has no controller that needs looking at.
    Status = EFI_ABORTED;
  } else {
    RETURN_IF_ERROR(Health->GetHealthStatus(Health, ControllerHandle, ChildHandle,
                                            &Record.HealthStatus, &Record.MessageList,
                                            &Record.HiiHandle));
  }
  void* const Grown = ReallocPool(*Count * sizeof Record, (*Count + 1) * sizeof Record, *Array);
  ASSERT_NOT_NULL(Grown);
  if (Grown == nullptr) return EFI_OUT_OF_RESOURCES;
  *Array = static_cast<DRIVER_HEALTH_RECORD*>(Grown);
  (*Array)[(*Count)++] = Record;
  return Status;
}

DRIVER_HEALTH_RECORD* BmGatherDriverHealthInfo(UINTN* Count) {
  *Count = 0;
  const PoolVector<EFI_HANDLE> Drivers = BmHandlesWith(EFI_DRIVER_HEALTH_PROTOCOL::kGuid);
  if (Drivers.empty()) return nullptr;
  const PoolVector<EFI_HANDLE> Handles = BmAllHandles();
  DRIVER_HEALTH_RECORD* Array = nullptr;
  for (const EFI_HANDLE Driver : Drivers) {
    if (EFI_ERROR(BmCollectDriverHealth(nullptr, Driver, nullptr, Count, &Array))) continue;
    for (const EFI_HANDLE Controller : Handles) {
      if (EFI_ERROR(BmCollectDriverHealth(Controller, Driver, nullptr, Count, &Array))) continue;
      for (const EFI_HANDLE Child : Handles) {
        BmCollectDriverHealth(Controller, Driver, Child, Count, &Array);
      }
    }
  }
  return Array;
}

void BmFreeDriverHealthInfo(DRIVER_HEALTH_RECORD* Array, UINTN Count) {
  if (Array == nullptr) return;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Array[Index].MessageList != nullptr) ReleasePool(Array[Index].MessageList);
  }
  ReleasePool(Array);
}

void BmRepairAllControllers(UINTN ReconnectRepairCount) {
  if (kDriverHealthFormSetGuid == EFI_GUID{}) return;
  auto* const Browser = LocateProtocolOrNull<EFI_FORM_BROWSER2_PROTOCOL>();
  ASSERT_NOT_NULL(Browser);
  if (Browser == nullptr) return;

  for (UINTN Pass = 0; Pass < kMostRepairPasses && RepairPass(*Browser); ++Pass) {
  }

  bool Reconnected = false;
  bool RebootRequired = false;
  {
    const HealthRecords Records;
    for (const DRIVER_HEALTH_RECORD& Record : Records) {
      BmPrintDriverHealthMessages(Record);
      if (Record.HealthStatus == EfiDriverHealthStatusReconnectRequired) {
        if (EFI_ERROR(gBS->DisconnectController(Record.ControllerHandle, nullptr, nullptr))) {
          RebootRequired = true;
        } else {
          gBS->ConnectController(Record.ControllerHandle, nullptr, nullptr, true);
          Reconnected = true;
        }
      } else if (Record.HealthStatus == EfiDriverHealthStatusRebootRequired) {
        RebootRequired = true;
      }
    }
  }
  {
    const HealthRecords Records;
    for (UINTN Index = 0; Index < Records.Count; ++Index) {
      const DRIVER_HEALTH_RECORD& Record = Records.Items[Index];
      // A healthy driver's record names no controller, and so may have no name.
      const PoolString Name =
          Record.ControllerHandle == nullptr
              ? PoolString{}
              : BmGetControllerName(Record.DriverHealthHandle, Record.ControllerHandle,
                                    Record.ChildHandle);
      WriteDebugMessage(DEBUG_INFO, "%02d: %s - %a\n", Index, Name ? Name.CStr() : u"<null string>",
                        HealthName(Record.HealthStatus));
    }
  }

  if (Reconnected) {
    if (ReconnectRepairCount == kMostReconnectRepairs) {
      WriteDebugMessage(DEBUG_ERROR, "[%a:%d] Repair failed after %d retries.\n",
                        "BmRepairAllControllers", __LINE__, kMostReconnectRepairs);
    } else {
      BmRepairAllControllers(ReconnectRepairCount + 1);
    }
  }
  if (RebootRequired) {
    WriteDebugMessage(DEBUG_INFO, "[BDS] One of the Driver Health instances requires rebooting.\n");
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  }
}
