// The start of the initiator on one network controller: the controller record with its TCP child
// and pass-thru, the logins of the interface's attempts, the choice of the boot path across
// controllers, and the device path that the SCSI layer finds the disk under.
#include <Guid/EventGroup.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Tcp4.h>
#include <Protocol/Tcp6.h>
#include <Support/List.h>

#include "IScsiAttemptStore.h"
#include "IScsiBootTable.h"
#include "IScsiConfig.h"
#include "IScsiLogin.h"
#include "IScsiNic.h"
#include "IScsiPassThru.h"
#include "IScsiStart.h"

namespace {

constexpr UINT64 kIScsiRetryDelay = 3 * 10000000ull;  // 3 s in 100 ns units.
constexpr UINTN kIScsiRetryPoll = 10000;              // Microseconds.

struct StartGuids {
  const EFI_GUID* Private;
  const EFI_GUID* ServiceBinding;
  const EFI_GUID* Tcp;
};

StartGuids GuidsOf(UINT8 IpVersion) {
  if (IpVersion == 6) {
    return {&kIScsiIp6PrivateGuid, &EFI_TCP6_SERVICE_BINDING_PROTOCOL::kGuid,
            &EFI_TCP6_PROTOCOL::kGuid};
  }
  return {&kIScsiIp4PrivateGuid, &EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid,
          &EFI_TCP4_PROTOCOL::kGuid};
}

// What one start carries from step to step.
struct StartRun {
  ISCSI_CONTROLLER_RECORD* Private;
  StartGuids Guids;
  ISCSI_CONTROLLER_RECORD* Earlier;  // The record whose pass-thru this start took away.
  UINT8 Selected;                    // The attempt whose session the record keeps.
  bool KeepEarlierChoice;
};

bool Mpio() { return mPrivate->MpioEnabled != 0; }

void LowerValidSinglePath() {
  if (!Mpio() && mPrivate->ValidSinglePathCount != 0) --mPrivate->ValidSinglePathCount;
}

// ---- Offload --------------------------------------------------------------------------------

bool OffersOffload(EFI_ADAPTER_INFORMATION_PROTOCOL& Aip) {
  EFI_GUID* Types = nullptr;
  UINTN TypeCount = 0;
  if (EFI_ERROR(Aip.GetSupportedTypes(&Aip, &Types, &TypeCount))) return false;
  bool Listed = false;
  for (UINTN Index = 0; Index < TypeCount; ++Index) {
    if (Types[Index] == EFI_ADAPTER_INFO_NETWORK_BOOT::kGuid) Listed = true;
  }
  if (Types != nullptr) gBS->FreePool(Types);
  if (!Listed) return false;
  void* Block = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(Aip.GetInformation(&Aip, &EFI_ADAPTER_INFO_NETWORK_BOOT::kGuid, &Block, &Size))) {
    return false;
  }
  const bool Offload =
      Block != nullptr && Size > offsetof(EFI_ADAPTER_INFO_NETWORK_BOOT, OffloadCapability) &&
      static_cast<const EFI_ADAPTER_INFO_NETWORK_BOOT*>(Block)->OffloadCapability != 0;
  if (Block != nullptr) gBS->FreePool(Block);
  return Offload;
}

// An adapter that carries iSCSI itself, with a pass-thru of its own.
bool OffloadPresent() {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_ADAPTER_INFORMATION_PROTOCOL::kGuid,
                                        nullptr, &Count, &Handles))) {
    return false;
  }
  bool Found = false;
  for (UINTN Index = 0; Index < Count && !Found; ++Index) {
    EFI_ADAPTER_INFORMATION_PROTOCOL* Aip = nullptr;
    const EFI_STATUS Status = HandleProtocol(Handles[Index], Aip);
    ASSERT_EFI_ERROR(Status);
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = nullptr;
    if (EFI_ERROR(Status) || EFI_ERROR(HandleProtocol(Handles[Index], PassThru))) continue;
    Found = OffersOffload(*Aip);
  }
  gBS->FreePool(Handles);
  return Found;
}

// ---- The controller record ------------------------------------------------------------------

void FreeRecord(ISCSI_CONTROLLER_RECORD* Private) {
  if (Private->ExitBootServiceEvent != nullptr) gBS->CloseEvent(Private->ExitBootServiceEvent);
  ReleasePool(Private);
}

// The record with its event, its pass-thru, its TCP child and the private GUID on the controller.
// A failure leaves nothing behind.
EFI_STATUS CreateRecord(EFI_HANDLE Image, EFI_HANDLE Controller, const StartGuids& Guids,
                        ISCSI_CONTROLLER_RECORD*& Out) {
  auto* Private =
      static_cast<ISCSI_CONTROLLER_RECORD*>(AllocZeroPool(sizeof(ISCSI_CONTROLLER_RECORD)));
  if (Private == nullptr) return EFI_OUT_OF_RESOURCES;
  Private->Signature = ISCSI_CONTROLLER_RECORD::kSignature;
  Private->Image = Image;
  Private->Controller = Controller;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IScsiExitBootServicesNotify,
                                   Private, &kEventExitBootServicesGuid,
                                   &Private->ExitBootServiceEvent))) {
    Private->ExitBootServiceEvent = nullptr;
    FreeRecord(Private);
    return EFI_OUT_OF_RESOURCES;
  }
  IScsiInitPassThru(*Private);
  EFI_STATUS Status =
      NetServiceChildCreate(Controller, Image, Guids.ServiceBinding, &Private->ChildHandle);
  if (EFI_ERROR(Status)) {
    FreeRecord(Private);
    return Status;
  }
  void* Tcp = nullptr;
  Status = gBS->OpenProtocol(Private->ChildHandle, Guids.Tcp, &Tcp, Image, Controller,
                             EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&Private->Controller, Guids.Private,
                                           EFI_NATIVE_INTERFACE, &Private->IScsiIdentifier);
    if (EFI_ERROR(Status)) gBS->CloseProtocol(Private->ChildHandle, Guids.Tcp, Image, Controller);
  }
  if (EFI_ERROR(Status)) {
    NetServiceChildDestroy(Controller, Image, Guids.ServiceBinding, Private->ChildHandle);
    FreeRecord(Private);
    return Status;
  }
  Out = Private;
  return EFI_SUCCESS;
}

EFI_STATUS InstallPassThru(ISCSI_CONTROLLER_RECORD& Private) {
  return gBS->InstallProtocolInterface(&Private.ExtScsiPassThruHandle,
                                       &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid,
                                       EFI_NATIVE_INTERFACE, &Private.IScsiExtScsiPassThru);
}

// What a failed start leaves: no session, no pass-thru and no device path of its own.
void RemovePassThru(ISCSI_CONTROLLER_RECORD& Private) {
  if (Private.ExtScsiPassThruHandle == nullptr) return;
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* Installed = nullptr;
  if (!EFI_ERROR(HandleProtocol(Private.ExtScsiPassThruHandle, Installed))) {
    gBS->UninstallProtocolInterface(Private.ExtScsiPassThruHandle,
                                    &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid, Installed);
  }
  if (Private.DevicePath != nullptr) {
    gBS->UninstallProtocolInterface(Private.ExtScsiPassThruHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                    Private.DevicePath);
    ReleasePool(Private.DevicePath);
    Private.DevicePath = nullptr;
  }
  Private.ExtScsiPassThruHandle = nullptr;
}

// Passes success through.
EFI_STATUS Fail(ISCSI_CONTROLLER_RECORD& Private, EFI_STATUS Status) {
  if (!EFI_ERROR(Status)) return Status;
  if (Private.Session != nullptr) IScsiSessionFree(std::exchange(Private.Session, nullptr));
  RemovePassThru(Private);
  return Status;
}

// ---- Multi-path: the path that an earlier start holds ----------------------------------------

bool HasMacNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const auto* Node = reinterpret_cast<const UINT8*>(Path); !IsDevicePathEnd(Node);
       Node += GetDevicePathNodeLength(Node)) {
    if (GetDevicePathNodeLength(Node) < 4) return false;
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH &&
        DevicePathSubType(Node) == MSG_MAC_ADDR_DP) {
      return true;
    }
  }
  return false;
}

// The record behind the first pass-thru on a network path, with that pass-thru uninstalled.
ISCSI_CONTROLLER_RECORD* TakeEarlierPassThru() {
  EFI_HANDLE* Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid,
                                        nullptr, &Count, &Handles))) {
    return nullptr;
  }
  ISCSI_CONTROLLER_RECORD* Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; ++Index) {
    const EFI_DEVICE_PATH_PROTOCOL* Path = GetHandleDevicePath(Handles[Index]);
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = nullptr;
    if (Path == nullptr || !HasMacNode(Path) ||
        EFI_ERROR(HandleProtocol(Handles[Index], PassThru)) ||
        PassThru->PassThru != gIScsiExtScsiPassThruTemplate.PassThru) {
      continue;
    }
    ISCSI_CONTROLLER_RECORD& Record =
        RecordOf<&ISCSI_CONTROLLER_RECORD::IScsiExtScsiPassThru>(PassThru);
    ASSERT_TEXT(Record.Signature == ISCSI_CONTROLLER_RECORD::kSignature, "CR has Bad Signature");
    if (!EFI_ERROR(gBS->UninstallProtocolInterface(
            Handles[Index], &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid, PassThru))) {
      Found = &Record;
    }
  }
  gBS->FreePool(Handles);
  return Found;
}

// When a session is already published in multi-path mode. Done: nothing more to start.
EFI_STATUS MpioRestart(StartRun& Run, bool& Done) {
  Done = false;
  if (!mPrivate->SessionEstablished || !Mpio()) return EFI_SUCCESS;
  const ISCSI_ATTEMPT_RECORD* First = nullptr;
  for (const ISCSI_ATTEMPT_RECORD& Attempt :
       ListRange<&ISCSI_ATTEMPT_RECORD::Link>{mPrivate->AttemptConfigs}) {
    if (Attempt.SessionConfigData.Enabled == kIScsiEnabledForMpio) {
      First = &Attempt;
      break;
    }
  }
  if (First == nullptr) return EFI_NOT_FOUND;
  if (First->AttemptConfigIndex == mPrivate->BootSelectedIndex) {
    Done = true;
    return EFI_SUCCESS;
  }
  Run.Earlier = TakeEarlierPassThru();
  return Run.Earlier == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// ---- Logins ---------------------------------------------------------------------------------

ISCSI_SESSION_RECORD* NewSession(ISCSI_CONTROLLER_RECORD& Private, ISCSI_ATTEMPT_RECORD& Attempt) {
  auto* Session = static_cast<ISCSI_SESSION_RECORD*>(AllocZeroPool(sizeof(ISCSI_SESSION_RECORD)));
  if (Session == nullptr) return nullptr;
  Session->Signature = ISCSI_SESSION_RECORD::kSignature;
  Session->Private = &Private;
  Session->ConfigData = &Attempt;
  Session->AuthType = Attempt.AuthenticationType;
  if (Session->AuthType == kIScsiAuthChap) Session->AuthData.AuthConfig = &Attempt.AuthConfig;
  Session->State = kIScsiSessionFree;
  InitListHead(&Session->Conns);
  InitListHead(&Session->TcbList);
  IScsiSessionResetParameters(*Session);
  return Session;
}

// A login, again at once after a redirection and again after 3 s when the target is not ready.
EFI_STATUS Login(ISCSI_SESSION_RECORD& Session) {
  const EFI_STATUS Status = IScsiSessionOpen(Session);
  if (Status == EFI_MEDIA_CHANGED) return IScsiSessionOpen(Session);
  if (Status != EFI_NOT_READY) return Status;
  EFI_EVENT Timer = nullptr;
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer));
  EFI_STATUS Result = gBS->SetTimer(Timer, TimerRelative, kIScsiRetryDelay);
  if (!EFI_ERROR(Result)) {
    while (gBS->CheckEvent(Timer) == EFI_NOT_READY) gBS->Stall(kIScsiRetryPoll);
    Result = IScsiSessionOpen(Session);
  }
  gBS->CloseEvent(Timer);
  return Result;
}

// Every login leaves the attempt with the target it was configured with.
void RestoreTarget(ISCSI_SESSION_RECORD& Session) {
  ISCSI_SESSION_SETTINGS& Target = Session.ConfigData->SessionConfigData;
  if (!Target.Redirected && !Session.ConfiguredTarget.Saved) return;
  if (!Session.ConfiguredTarget.Saved) {
    Target.TargetPort = Target.ConfiguredTargetPort;
    Target.TargetIp = Target.ConfiguredTargetIp;
  }
  IScsiRestoreConfiguredTarget(Session);
  IScsiWriteAttempt(*Session.ConfigData);
}

// Whether the walk of the attempts tries this one on this start.
bool Usable(const ISCSI_ATTEMPT_RECORD& Attempt) {
  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  const bool Auto = Session.IpMode == kIScsiIpModeAutoconfig;
  if (Session.InitiatorInfoViaDhcp && !Attempt.DhcpSucceeded) return false;
  if (Auto && Attempt.AutoConfigSucceeded) return false;
  if (mPrivate->UsingIpv6) {
    return Session.IpMode != kIScsiIpMode4 && !(Auto && Attempt.AutoConfigFamily == kIScsiFamily4);
  }
  return Session.IpMode != kIScsiIpMode6 && !(Auto && Attempt.AutoConfigFamily == kIScsiFamily6);
}

void MarkLoggedIn(ISCSI_ATTEMPT_RECORD& Attempt, UINT8 AuthType) {
  Attempt.LoginSucceeded = 1;
  Attempt.IbftEligible = AuthType == kIScsiAuthKerberos ? 0 : 1;
  if (AuthType == kIScsiAuthKerberos) LowerValidSinglePath();
  if (Attempt.SessionConfigData.IpMode == kIScsiIpModeAutoconfig) Attempt.AutoConfigSucceeded = 1;
  IScsiWriteAttempt(Attempt);
}

// One attempt's login. Stop: the walk ends here.
EFI_STATUS TryAttempt(StartRun& Run, ISCSI_ATTEMPT_RECORD& Attempt, bool& Stop) {
  ISCSI_CONTROLLER_RECORD& Private = *Run.Private;
  ISCSI_SESSION_RECORD* Session = NewSession(Private, Attempt);
  if (Session == nullptr) return EFI_OUT_OF_RESOURCES;
  const EFI_STATUS Status = Login(*Session);
  RestoreTarget(*Session);
  if (EFI_ERROR(Status)) {
    LowerValidSinglePath();
    IScsiSessionFree(Session);
    return EFI_SUCCESS;
  }
  MarkLoggedIn(Attempt, Session->AuthType);
  if (Private.Session != nullptr) {
    IScsiSessionFree(Session);
    return EFI_SUCCESS;
  }
  Private.Session = Session;
  IScsiSessionStarted(*Session);
  Run.Selected = Attempt.AttemptConfigIndex;
  Stop = Mpio();
  return EFI_SUCCESS;
}

EFI_STATUS LoginAttempts(StartRun& Run) {
  const UINT8 Wanted = Mpio() ? kIScsiEnabledForMpio : kIScsiEnabled;
  for (ISCSI_ATTEMPT_RECORD& Attempt :
       ListRange<&ISCSI_ATTEMPT_RECORD::Link>{mPrivate->AttemptConfigs}) {
    const UINT8 Enabled = Attempt.SessionConfigData.Enabled;
    if (Attempt.NicIndex != mPrivate->CurrentNicIndex || Enabled == kIScsiDisabled ||
        Attempt.LoginSucceeded) {
      continue;
    }
    if (Enabled != Wanted) {
      LowerValidSinglePath();
      continue;
    }
    if (!Usable(Attempt)) continue;
    bool Stop = false;
    RETURN_IF_ERROR(TryAttempt(Run, Attempt, Stop));
    if (Stop) break;
  }
  return EFI_SUCCESS;
}

// ---- The boot path --------------------------------------------------------------------------

// Gives the earlier record its pass-thru back.
EFI_STATUS RestoreEarlier(StartRun& Run) {
  ISCSI_CONTROLLER_RECORD* Earlier = std::exchange(Run.Earlier, nullptr);
  if (Earlier == nullptr) return EFI_NOT_FOUND;
  return InstallPassThru(*Earlier);
}

// The earlier record loses to this one: it goes, with its controller's claim and its interface.
EFI_STATUS DismantleEarlier(StartRun& Run) {
  ISCSI_CONTROLLER_RECORD* Earlier = std::exchange(Run.Earlier, nullptr);
  if (Earlier == nullptr) return EFI_NOT_FOUND;
  StartGuids Guids = GuidsOf(4);
  if (EFI_ERROR(gBS->UninstallProtocolInterface(Earlier->Controller, Guids.Private,
                                                &Earlier->IScsiIdentifier))) {
    Guids = GuidsOf(6);
    gBS->UninstallProtocolInterface(Earlier->Controller, Guids.Private, &Earlier->IScsiIdentifier);
  }
  IScsiDropNic(Earlier->Controller);
  if (Earlier->Session != nullptr) IScsiSessionFree(std::exchange(Earlier->Session, nullptr));
  const EFI_HANDLE Image = Earlier->Image;
  gBS->CloseProtocol(Earlier->ChildHandle, Guids.Tcp, Image, Earlier->ExtScsiPassThruHandle);
  RETURN_IF_ERROR(gBS->UninstallProtocolInterface(
      Earlier->ExtScsiPassThruHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Earlier->DevicePath));
  ReleasePool(Earlier->DevicePath);
  gBS->CloseProtocol(Earlier->ChildHandle, Guids.Tcp, Image, Earlier->Controller);
  NetServiceChildDestroy(Earlier->Controller, Image, Guids.ServiceBinding, Earlier->ChildHandle);
  FreeRecord(Earlier);
  return EFI_SUCCESS;
}

// Another controller holds the boot session: the attempt listed first in "AttemptOrder" wins.
// Done: the earlier path stays and this start has nothing more to do.
EFI_STATUS ChooseBootPath(StartRun& Run, bool& Done) {
  Done = false;
  if (!mPrivate->SessionEstablished) return EFI_SUCCESS;
  void* Order = nullptr;
  UINTN Count = 0;
  IScsiReadConfigVariable(kIScsiAttemptOrder, &Order, &Count);
  UINT8 First = 0;
  for (UINTN Index = 0; Index < Count && First == 0; ++Index) {
    const UINT8 Entry = static_cast<const UINT8*>(Order)[Index];
    if (Entry == mPrivate->BootSelectedIndex || Entry == Run.Selected) First = Entry;
  }
  if (Order != nullptr) ReleasePool(Order);
  if (Count == 0) return EFI_NOT_FOUND;
  if (!Mpio()) {
    Run.KeepEarlierChoice = First == mPrivate->BootSelectedIndex;
    return EFI_SUCCESS;
  }
  ISCSI_CONTROLLER_RECORD& Private = *Run.Private;
  if (First != 0 && First == mPrivate->BootSelectedIndex) {
    IScsiSessionFree(std::exchange(Private.Session, nullptr));
    RemovePassThru(Private);
    Done = true;
    return RestoreEarlier(Run);
  }
  if (First == 0 || First != Run.Selected) return EFI_NOT_FOUND;
  mPrivate->BootSelectedIndex = Run.Selected;
  return DismantleEarlier(Run);
}

// The first IP node of the connection's family, as the pass-thru's path shows it: no local port,
// and the initiator's own configuration.
void RewriteIpNode(EFI_DEVICE_PATH_PROTOCOL* Path, bool Ipv6,
                   const ISCSI_SESSION_SETTINGS& Config) {
  const UINT8 SubType = Ipv6 ? MSG_IPv6_DP : MSG_IPv4_DP;
  auto* Node = reinterpret_cast<UINT8*>(Path);
  for (; !IsDevicePathEnd(Node); Node += GetDevicePathNodeLength(Node)) {
    if (GetDevicePathNodeLength(Node) < 4) return;
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == SubType) break;
  }
  const UINTN Length = GetDevicePathNodeLength(Node);
  if (IsDevicePathEnd(Node)) return;
  if (!Ipv6 && Length >= 19) {
    Node[12] = Node[13] = 0;
    if (!Config.InitiatorInfoViaDhcp) Node[18] = 1;
    if (Length == 27) {
      CopyMem(Node + 19, &Config.Gateway.v4, 4);
      CopyMem(Node + 23, &Config.SubnetMask, 4);
    }
  } else if (Ipv6 && Length >= 43) {
    Node[36] = Node[37] = 0;
    if (Length == 60) {
      Node[42] = 0;
      Node[43] = 64;
      ZeroMem(Node + 44, 16);
    } else if (Length == 43 && !Config.InitiatorInfoViaDhcp) {
      Node[42] = 1;
    }
  }
}

EFI_STATUS InstallDevicePath(ISCSI_CONTROLLER_RECORD& Private) {
  ISCSI_SESSION_RECORD& Session = *Private.Session;
  if (Session.State != kIScsiSessionLoggedIn || IsListEmpty(&Session.Conns)) {
    return EFI_DEVICE_ERROR;
  }
  const ISCSI_CONNECTION_RECORD& Conn =
      RecordOf<&ISCSI_CONNECTION_RECORD::Link>(GetFirstNode(&Session.Conns));
  const EFI_DEVICE_PATH_PROTOCOL* Path = GetHandleDevicePath(Conn.TcpIo.Handle);
  if (Path == nullptr) return EFI_DEVICE_ERROR;
  PoolDevicePath Copy = UtilDuplicateDevicePath(Path);
  if (!Copy) return EFI_DEVICE_ERROR;
  RewriteIpNode(Copy.Get(), Conn.Ipv6Flag != 0, Session.ConfigData->SessionConfigData);
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&Private.ExtScsiPassThruHandle,
                                                &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                EFI_NATIVE_INTERFACE, Copy.Get()));
  Private.DevicePath = Copy.Release();
  return EFI_SUCCESS;
}

EFI_STATUS Publish() {
  if (mPrivate->BootSelectedIndex != 0) IScsiPublishBootTable();
  return EFI_SUCCESS;
}

// From the logins to the published path.
EFI_STATUS FinishStart(StartRun& Run) {
  ISCSI_CONTROLLER_RECORD& Private = *Run.Private;
  if (Private.Session == nullptr) {
    RemovePassThru(Private);
    if (mPrivate->SessionEstablished && Run.Earlier != nullptr) {
      RETURN_IF_ERROR(RestoreEarlier(Run));
      return Publish();
    }
    return EFI_NOT_FOUND;
  }
  bool Done = false;
  RETURN_IF_ERROR(Fail(Private, ChooseBootPath(Run, Done)));
  if (Done) return Publish();
  if (!Run.KeepEarlierChoice) {
    mPrivate->SessionEstablished = 1;
    mPrivate->BootSelectedIndex = Run.Selected;
  }
  RETURN_IF_ERROR(Fail(Private, InstallDevicePath(Private)));
  void* Tcp = nullptr;
  RETURN_IF_ERROR(Fail(Private, gBS->OpenProtocol(Private.ChildHandle, Run.Guids.Tcp, &Tcp,
                                                  Private.Image, Private.ExtScsiPassThruHandle,
                                                  EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)));
  return Publish();
}

}  // namespace

void IScsiSessionFree(ISCSI_SESSION_RECORD* Session) {
  IScsiSessionTearDown(*Session);
  IScsiSessionEnded(*Session);
  ReleasePool(Session);
}

EFI_STATUS IScsiStartController(EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 IpVersion) {
  if (IpVersion != 4 && IpVersion != 6) return EFI_INVALID_PARAMETER;
  StartRun Run{nullptr, GuidsOf(IpVersion), nullptr, 0, false};
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, Run.Guids.Private, nullptr, Image, Controller,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  if (EFI_ERROR(gBS->OpenProtocol(Controller, Run.Guids.ServiceBinding, nullptr, Image, Controller,
                                  EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_UNSUPPORTED;
  }
  if (OffloadPresent()) return EFI_ABORTED;
  RETURN_IF_ERROR(IScsiAddNic(Image, Controller));
  RETURN_IF_ERROR(CreateRecord(Image, Controller, Run.Guids, Run.Private));
  ISCSI_CONTROLLER_RECORD& Private = *Run.Private;
  mPrivate->UsingIpv6 = IpVersion == 6 ? 1 : 0;
  RETURN_IF_ERROR(IScsiLoadAttempts(Private));
  bool Done = false;
  RETURN_IF_ERROR(MpioRestart(Run, Done));
  if (Done) return Publish();
  RETURN_IF_ERROR(InstallPassThru(Private));
  RETURN_IF_ERROR(Fail(Private, LoginAttempts(Run)));
  return FinishStart(Run);
}
