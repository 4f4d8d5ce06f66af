// The two driver bindings, what their Supported asks of a controller, and the driver-model
// lookups that Stop, the names and the unload share.
#include "IScsiBinding.h"

#include <Library/DevicePathLib.h>
#include <Library/NetLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Dhcp6.h>
#include <Protocol/Dns4.h>
#include <Protocol/Dns6.h>
#include <Protocol/Tcp4.h>
#include <Protocol/Tcp6.h>
#include <Support/PoolPtr.h>

#include "IScsiAttemptStore.h"
#include "IScsiConfig.h"
#include "IScsiConfigEdit.h"
#include "IScsiConfigSave.h"
#include "IScsiStart.h"

namespace {

constexpr ISCSI_IP_VERSION_GUIDS kIp4Guids{
    &kIScsiIp4PrivateGuid, &EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid, &EFI_TCP4_PROTOCOL::kGuid,
    &EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid, &EFI_DNS4_SERVICE_BINDING_PROTOCOL::kGuid};
constexpr ISCSI_IP_VERSION_GUIDS kIp6Guids{
    &kIScsiIp6PrivateGuid, &EFI_TCP6_SERVICE_BINDING_PROTOCOL::kGuid, &EFI_TCP6_PROTOCOL::kGuid,
    &EFI_DHCP6_SERVICE_BINDING_PROTOCOL::kGuid, &EFI_DNS6_SERVICE_BINDING_PROTOCOL::kGuid};
constexpr UINT8 kIpVersion4 = 4, kIpVersion6 = 6;

bool Carries(EFI_HANDLE Controller, const EFI_GUID& Protocol, EFI_HANDLE Agent) {
  return !EFI_ERROR(gBS->OpenProtocol(Controller, &Protocol, nullptr, Agent, Controller,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

bool HoldsIScsiNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_ISCSI_DP) {
      return true;
    }
  }
  return false;
}

bool Terminated(const CHAR8* Text, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) {
    if (Text[Index] == '\0') return true;
  }
  return false;
}

// The stored attempts that "AttemptOrder" lists for the controller's interface, each passed to
// Matches until one answers true. A variable that is missing, of another size or number, or
// damaged is passed over: stored data never stops a boot.
bool AnyStoredAttempt(EFI_HANDLE Controller, bool (*Matches)(const ISCSI_ATTEMPT_RECORD&, UINT8),
                      UINT8 IpVersion) {
  PoolBytes Order;
  if (EFI_ERROR(GetVariableAllocated(kIScsiAttemptOrder, kIScsiConfigGuid, Order))) return false;
  EFI_MAC_ADDRESS Mac{};
  UINTN MacSize = 0;
  if (EFI_ERROR(NetReadMacAddress(Controller, &Mac, &MacSize))) return false;
  CHAR16 Mine[kIScsiKeywordTextLength];
  IScsiMacToText(Mine, kIScsiKeywordTextLength, NetReadVlanId(Controller),
                 static_cast<UINT32>(MacSize), Mac.Addr);
  for (const UINT8 Number : Order) {
    PoolPtr<ISCSI_ATTEMPT_RECORD> Attempt;
    if (EFI_ERROR(IScsiReadAttempt(Number, Attempt))) continue;
    if (Attempt->SessionConfigData.IpMode > kIScsiIpModeAutoconfig ||
        !Terminated(Attempt->MacString, sizeof Attempt->MacString)) {
      continue;
    }
    CHAR16 Stored[kIScsiKeywordTextLength];
    IScsiWiden(Attempt->MacString, sizeof Attempt->MacString, Stored, kIScsiKeywordTextLength);
    if (Attempt->SessionConfigData.Enabled == kIScsiDisabled || StrCompare(Mine, Stored) != 0) {
      continue;
    }
    if (Matches(*Attempt, IpVersion)) return true;
  }
  return false;
}

bool TakesDhcp(const ISCSI_ATTEMPT_RECORD& Attempt, UINT8 IpVersion) {
  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  const UINT8 Mode = Session.IpMode;
  const bool Suits = Mode == kIScsiIpModeAutoconfig ||
                     (Mode == kIScsiIpMode4 && IpVersion == kIpVersion4) ||
                     (Mode == kIScsiIpMode6 && IpVersion == kIpVersion6);
  if (!Suits || Attempt.Active == 0) return false;
  return Mode == kIScsiIpModeAutoconfig || Session.InitiatorInfoViaDhcp != 0 ||
         Session.TargetInfoViaDhcp != 0;
}

bool TakesDns(const ISCSI_ATTEMPT_RECORD& Attempt, UINT8) {
  return Attempt.SessionConfigData.TargetIsUrl != 0 ||
         Attempt.SessionConfigData.TargetInfoViaDhcp != 0;
}

EFI_STATUS EFIAPI IScsiIp4DriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                 EFI_HANDLE Controller,
                                                 const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  return IScsiCheckController(This->DriverBindingHandle, Controller, Remaining, kIpVersion4);
}
EFI_STATUS EFIAPI IScsiIp6DriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                                 EFI_HANDLE Controller,
                                                 const EFI_DEVICE_PATH_PROTOCOL* Remaining) {
  return IScsiCheckController(This->DriverBindingHandle, Controller, Remaining, kIpVersion6);
}

// A controller started before is left as it is.
EFI_STATUS Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINT8 IpVersion) {
  const EFI_STATUS Status = IScsiStartController(This->DriverBindingHandle, Controller, IpVersion);
  return Status == EFI_ALREADY_STARTED ? EFI_SUCCESS : Status;
}
EFI_STATUS EFIAPI IScsiIp4DriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This,
                                             EFI_HANDLE Controller,
                                             const EFI_DEVICE_PATH_PROTOCOL*) {
  return Start(This, Controller, kIpVersion4);
}
EFI_STATUS EFIAPI IScsiIp6DriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This,
                                             EFI_HANDLE Controller,
                                             const EFI_DEVICE_PATH_PROTOCOL*) {
  return Start(This, Controller, kIpVersion6);
}

EFI_STATUS EFIAPI IScsiIp4DriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This,
                                            EFI_HANDLE Controller, UINTN NumberOfChildren,
                                            EFI_HANDLE* ChildHandleBuffer) {
  return IScsiStopController(This->DriverBindingHandle, Controller, NumberOfChildren,
                             ChildHandleBuffer, kIpVersion4);
}
EFI_STATUS EFIAPI IScsiIp6DriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This,
                                            EFI_HANDLE Controller, UINTN NumberOfChildren,
                                            EFI_HANDLE* ChildHandleBuffer) {
  return IScsiStopController(This->DriverBindingHandle, Controller, NumberOfChildren,
                             ChildHandleBuffer, kIpVersion6);
}

}  // namespace

constinit EFI_DRIVER_BINDING_PROTOCOL gIScsiIp4DriverBinding = {IScsiIp4DriverBindingSupported,
                                                                IScsiIp4DriverBindingStart,
                                                                IScsiIp4DriverBindingStop,
                                                                0x0A,
                                                                nullptr,
                                                                nullptr};
constinit EFI_DRIVER_BINDING_PROTOCOL gIScsiIp6DriverBinding = {IScsiIp6DriverBindingSupported,
                                                                IScsiIp6DriverBindingStart,
                                                                IScsiIp6DriverBindingStop,
                                                                0x0A,
                                                                nullptr,
                                                                nullptr};

const ISCSI_IP_VERSION_GUIDS& IScsiGuidsOf(UINT8 IpVersion) {
  return IpVersion == kIpVersion6 ? kIp6Guids : kIp4Guids;
}

EFI_STATUS IScsiCheckController(EFI_HANDLE DriverBindingHandle, EFI_HANDLE Controller,
                                const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath,
                                UINT8 IpVersion) {
  const ISCSI_IP_VERSION_GUIDS& Guids = IScsiGuidsOf(IpVersion);
  if (Carries(Controller, *Guids.Private, DriverBindingHandle)) return EFI_ALREADY_STARTED;
  if (!Carries(Controller, *Guids.TcpServiceBinding, DriverBindingHandle)) return EFI_UNSUPPORTED;
  if (RemainingDevicePath != nullptr && !HoldsIScsiNode(RemainingDevicePath)) {
    return EFI_UNSUPPORTED;
  }
  if (IScsiNicNeedsDhcp(Controller, IpVersion) &&
      !Carries(Controller, *Guids.DhcpServiceBinding, DriverBindingHandle)) {
    return EFI_UNSUPPORTED;
  }
  if (IScsiNicNeedsDns(Controller) &&
      !Carries(Controller, *Guids.DnsServiceBinding, DriverBindingHandle)) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

bool IScsiNicNeedsDhcp(EFI_HANDLE Controller, UINT8 IpVersion) {
  return AnyStoredAttempt(Controller, TakesDhcp, IpVersion);
}

bool IScsiNicNeedsDns(EFI_HANDLE Controller) { return AnyStoredAttempt(Controller, TakesDns, 0); }

EFI_STATUS IScsiIsChildOf(EFI_HANDLE Controller, EFI_HANDLE Child, const EFI_GUID& Protocol) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &Protocol, &Entries, &Count))) {
    return EFI_UNSUPPORTED;
  }
  bool Found = false;
  for (UINTN Index = 0; Index < Count && !Found; ++Index) {
    Found = (Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
            Entries[Index].ControllerHandle == Child;
  }
  gBS->FreePool(Entries);
  return Found ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS IScsiIsManagedBy(EFI_HANDLE Controller, EFI_HANDLE DriverBindingHandle,
                            const EFI_GUID& Protocol) {
  const EFI_HANDLE Nic = NetFindNicHandle(Controller, &Protocol);
  if (Nic == nullptr) return EFI_UNSUPPORTED;
  void* Interface = nullptr;
  const EFI_STATUS Status = gBS->OpenProtocol(
      Controller, &Protocol, &Interface, DriverBindingHandle, Nic, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (Status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
  if (!EFI_ERROR(Status)) gBS->CloseProtocol(Controller, &Protocol, DriverBindingHandle, Nic);
  return EFI_UNSUPPORTED;
}
