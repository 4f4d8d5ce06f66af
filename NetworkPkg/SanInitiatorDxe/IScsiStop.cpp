// Taking a started controller down again, and ending its session when the operating system takes
// over.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ExtScsiPassThru.h>
#include <Support/Record.h>

#include "IScsiBinding.h"
#include "IScsiBootTable.h"
#include "IScsiConfig.h"
#include "IScsiDriver.h"
#include "IScsiLogin.h"
#include "IScsiNic.h"
#include "IScsiStart.h"

namespace {

ISCSI_CONNECTION_RECORD* FirstConnection(ISCSI_SESSION_RECORD* Session) {
  if (Session == nullptr || IsListEmpty(&Session->Conns)) return nullptr;
  return &RecordOf<&ISCSI_CONNECTION_RECORD::Link>(GetFirstNode(&Session->Conns));
}

// The pass-thru child lets go of the TCP children that it opened: the controller's own, and the
// one of the session's connection while there is one.
EFI_STATUS StopChildren(EFI_HANDLE Image, EFI_HANDLE Controller, EFI_HANDLE Child,
                        const EFI_GUID& Tcp) {
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL* PassThru = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Child, &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid,
                                  reinterpret_cast<void**>(&PassThru), Image, Controller,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  const ISCSI_CONTROLLER_RECORD& Private =
      RecordOf<&ISCSI_CONTROLLER_RECORD::IScsiExtScsiPassThru>(PassThru);
  if (Private.ChildHandle != nullptr) {
    gBS->CloseProtocol(Private.ChildHandle, &Tcp, Image, Private.ExtScsiPassThruHandle);
  }
  if (const ISCSI_CONNECTION_RECORD* Conn = FirstConnection(Private.Session)) {
    gBS->CloseProtocol(Conn->TcpIo.Handle, &Tcp, Image, Private.ExtScsiPassThruHandle);
  }
  return EFI_SUCCESS;
}

// When the TCP driver stops, it takes its service away first and then destroys its children, this
// one among them: that it cannot be destroyed here then is no fault.
void DestroyTcpChild(ISCSI_CONTROLLER_RECORD& Private, const ISCSI_IP_VERSION_GUIDS& Guids) {
  if (Private.ChildHandle == nullptr) return;
  const EFI_STATUS Status =
      gBS->CloseProtocol(Private.ChildHandle, Guids.Tcp, Private.Image, Private.Controller);
  ASSERT_EFI_ERROR(Status);
  NetServiceChildDestroy(Private.Controller, Private.Image, Guids.TcpServiceBinding,
                         Private.ChildHandle);
  Private.ChildHandle = nullptr;
}

// A session that a failed start or the exit from boot services ended is freed all the same.
void EndSession(ISCSI_CONTROLLER_RECORD& Private) {
  ISCSI_SESSION_RECORD* Session = Private.Session;
  if (Session == nullptr) return;
  Private.Session = nullptr;
  IScsiSessionFree(Session);
}

// A failed start leaves no pass-thru handle, and then nothing is uninstalled.
EFI_STATUS RemovePassThru(ISCSI_CONTROLLER_RECORD& Private) {
  if (Private.ExtScsiPassThruHandle == nullptr) return EFI_SUCCESS;
  if (Private.DevicePath != nullptr) {
    RETURN_IF_ERROR(gBS->UninstallProtocolInterface(
        Private.ExtScsiPassThruHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Private.DevicePath));
    ReleasePool(Private.DevicePath);
    Private.DevicePath = nullptr;
  }
  RETURN_IF_ERROR(gBS->UninstallProtocolInterface(Private.ExtScsiPassThruHandle,
                                                  &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid,
                                                  &Private.IScsiExtScsiPassThru));
  Private.ExtScsiPassThruHandle = nullptr;
  mPrivate->SessionEstablished = 0;
  return EFI_SUCCESS;
}

// The page's attempt may be one of those that the interface takes with it, or one never saved.
void ForgetCurrentAttempt() {
  if (mCallbackInfo == nullptr || mCallbackInfo->Current == nullptr) return;
  ISCSI_ATTEMPT_RECORD* Current = mCallbackInfo->Current;
  mCallbackInfo->Current = nullptr;
  if (IScsiFindAttemptByIndex(Current->AttemptConfigIndex) != Current) ReleasePool(Current);
}

}  // namespace

EFI_STATUS IScsiStopController(EFI_HANDLE Image, EFI_HANDLE Controller, UINTN NumberOfChildren,
                               EFI_HANDLE* ChildHandleBuffer, UINT8 IpVersion) {
  const ISCSI_IP_VERSION_GUIDS& Guids = IScsiGuidsOf(IpVersion);
  if (NumberOfChildren != 0) {
    return StopChildren(Image, Controller, ChildHandleBuffer[0], *Guids.Tcp);
  }
  const EFI_HANDLE Nic = NetFindNicHandle(Controller, Guids.Tcp);
  if (Nic == nullptr) return EFI_SUCCESS;
  void* Identifier = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Nic, Guids.Private, &Identifier, Image, Nic,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_DEVICE_ERROR;
  }
  ISCSI_CONTROLLER_RECORD& Private =
      RecordOf<&ISCSI_CONTROLLER_RECORD::IScsiIdentifier>(static_cast<UINT64*>(Identifier));
  DestroyTcpChild(Private, Guids);
  gBS->UninstallProtocolInterface(Nic, Guids.Private, &Private.IScsiIdentifier);
  ForgetCurrentAttempt();
  IScsiDropNic(Nic);
  IScsiPublishBootTable();
  EndSession(Private);
  // A pass-thru that stays installed lives in the record, which then stays too.
  RETURN_IF_ERROR(RemovePassThru(Private));
  if (Private.ExitBootServiceEvent != nullptr) gBS->CloseEvent(Private.ExitBootServiceEvent);
  ReleasePool(&Private);
  return EFI_SUCCESS;
}

void EFIAPI IScsiExitBootServicesNotify(EFI_EVENT, void* Context) {
  auto& Private = *static_cast<ISCSI_CONTROLLER_RECORD*>(Context);
  gBS->CloseEvent(Private.ExitBootServiceEvent);
  Private.ExitBootServiceEvent = nullptr;
  // The operating system logs in afresh from the iBFT.
  if (Private.Session != nullptr) IScsiSessionTearDown(*Private.Session);
}
