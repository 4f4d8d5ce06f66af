// A controller start for the driver's tests that leaves a controller as the real start does: the
// interface recorded, the controller record with its exit event, TCP child and private GUID, and,
// when gFakeStartAttempt is set, a session logged in with that attempt behind a pass-thru child
// with a device path. Without an attempt it fails as a start whose interface has none.
#include "FakeStart.h"

#include <Guid/EventGroup.h>
#include <Library/AllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>

#include "../IScsiBinding.h"
#include "../IScsiConfig.h"
#include "../IScsiLogin.h"
#include "../IScsiNic.h"
#include "../IScsiPassThru.h"
#include "../IScsiStart.h"

// Builds a controller in stages: the interface is recorded, LayOut fills the record and marks the
// controller with the private GUID, LogIn opens the session, and Publish adds the device path and
// the child relation. The stages share the controller record, whose address is held by the exit
// event and the installed protocols, so it must stay in place until a stop. A failure leaves the
// earlier stages standing for the stop to undo, except that a failed login also takes the
// pass-thru back. The attempt set here is handed over to the module state and the variable
// cleared, so each start needs a new one.
ISCSI_ATTEMPT_RECORD* gFakeStartAttempt = nullptr;

namespace {

// Packed so that the end node follows the vendor node directly, as a walk by node length expects.
struct [[gnu::packed]] FakeSessionPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};

EFI_STATUS LayOut(EFI_HANDLE Image, EFI_HANDLE Controller, const ISCSI_IP_VERSION_GUIDS& Guids,
                  ISCSI_CONTROLLER_RECORD& Private) {
  Private.Signature = ISCSI_CONTROLLER_RECORD::kSignature;
  Private.Image = Image;
  Private.Controller = Controller;
  // The event gets the record as its context, so the record must not be freed while the event is
  // open.
  RETURN_IF_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IScsiExitBootServicesNotify,
                                     &Private, &kEventExitBootServicesGuid,
                                     &Private.ExitBootServiceEvent));
  IScsiInitPassThru(Private);
  RETURN_IF_ERROR(
      NetServiceChildCreate(Controller, Image, Guids.TcpServiceBinding, &Private.ChildHandle));
  void* Tcp = nullptr;
  // Opening by driver makes this image the manager of the TCP child, so a disconnect of the child
  // reaches the driver's stop.
  RETURN_IF_ERROR(gBS->OpenProtocol(Private.ChildHandle, Guids.Tcp, &Tcp, Image, Controller,
                                    EFI_OPEN_PROTOCOL_BY_DRIVER));
  // The install call takes the handle by address; a local copy serves for that, and being non-null
  // it makes the protocol land on the controller itself.
  EFI_HANDLE Handle = Controller;
  // Comes last, so a controller carries the mark only when the event and the child are in place.
  // The interface is a field of the record, which lets others get from the handle back to the
  // record.
  return gBS->InstallProtocolInterface(&Handle, Guids.Private, EFI_NATIVE_INTERFACE,
                                       &Private.IScsiIdentifier);
}

EFI_STATUS LogIn(ISCSI_CONTROLLER_RECORD& Private, ISCSI_ATTEMPT_RECORD& Attempt) {
  auto* Session = static_cast<ISCSI_SESSION_RECORD*>(AllocZeroPool(sizeof(ISCSI_SESSION_RECORD)));
  Session->Signature = ISCSI_SESSION_RECORD::kSignature;
  Session->Private = &Private;
  Session->ConfigData = &Attempt;
  // An empty list head points at itself, so the zeroes from the pool are not a valid list.
  InitListHead(&Session->Conns);
  InitListHead(&Session->TcbList);
  IScsiSessionResetParameters(*Session);
  const EFI_STATUS Status = IScsiSessionOpen(*Session);
  if (EFI_ERROR(Status)) {
    // Private.Session has not been set yet, so the record keeps no pointer to the freed session.
    ReleasePool(Session);
    return Status;
  }
  Attempt.LoginSucceeded = 1;
  IScsiSessionStarted(*Session);
  // From here on the record holds the session.
  Private.Session = Session;
  return EFI_SUCCESS;
}

EFI_STATUS Publish(ISCSI_CONTROLLER_RECORD& Private, const EFI_GUID& Tcp) {
  auto* Path = static_cast<FakeSessionPath*>(AllocZeroPool(sizeof(FakeSessionPath)));
  Path->Vendor = {kNodeHeader<VENDOR_DEVICE_PATH>, kIScsiIp4PrivateGuid};
  Path->End = kEndDevicePathNode;
  Private.DevicePath = &Path->Vendor.Header;
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&Private.ExtScsiPassThruHandle,
                                                &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                EFI_NATIVE_INTERFACE, Private.DevicePath));
  void* Interface = nullptr;
  // Records the pass-thru handle as a child controller of the TCP child, which is how the driver
  // model learns of their relation.
  return gBS->OpenProtocol(Private.ChildHandle, &Tcp, &Interface, Private.Image,
                           Private.ExtScsiPassThruHandle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
}

}  // namespace

EFI_STATUS IScsiStartController(EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 IpVersion) {
  const ISCSI_IP_VERSION_GUIDS& Guids = IScsiGuidsOf(IpVersion);
  // Tests for presence alone, so no interface pointer is needed.
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, Guids.Private, nullptr, Image, Controller,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  RETURN_IF_ERROR(IScsiAddNic(Image, Controller));
  auto* Private =
      static_cast<ISCSI_CONTROLLER_RECORD*>(AllocZeroPool(sizeof(ISCSI_CONTROLLER_RECORD)));
  RETURN_IF_ERROR(LayOut(Image, Controller, Guids, *Private));
  mPrivate->UsingIpv6 = IpVersion == 6;
  ISCSI_ATTEMPT_RECORD* Attempt = gFakeStartAttempt;
  // Fails on purpose this late: the record, its event and the TCP child exist by now, which is the
  // state that tests of a failed start want.
  if (Attempt == nullptr) return EFI_NOT_FOUND;
  Attempt->NicIndex = mPrivate->CurrentNicIndex;
  IScsiLinkAttempt(Attempt);
  gFakeStartAttempt = nullptr;
  // The handle field is still null from the zeroed pool, so the install creates a new handle and
  // stores it there.
  RETURN_IF_ERROR(InstallProtocol(Private->ExtScsiPassThruHandle, Private->IScsiExtScsiPassThru));
  const EFI_STATUS Status = LogIn(*Private, *Attempt);
  if (EFI_ERROR(Status)) {
    gBS->UninstallProtocolInterface(Private->ExtScsiPassThruHandle,
                                    &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid,
                                    &Private->IScsiExtScsiPassThru);
    // Cleared so that a later stop does not take the handle for a live pass-thru. The login's own
    // error is not passed on: the caller sees EFI_NOT_FOUND.
    Private->ExtScsiPassThruHandle = nullptr;
    return EFI_NOT_FOUND;
  }
  mPrivate->SessionEstablished = 1;
  mPrivate->BootSelectedIndex = Attempt->AttemptConfigIndex;
  return Publish(*Private, *Guids.Tcp);
}
