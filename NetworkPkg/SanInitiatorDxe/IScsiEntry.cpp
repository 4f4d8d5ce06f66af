// The driver's entry and unload: its bindings and names, the initiator name, the module state, the
// configuration form with the attempts and their keywords, and the authentication information
// protocol.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/AuthenticationInfo.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Tcp4.h>
#include <Protocol/Tcp6.h>

#include "IScsiAttemptStore.h"
#include "IScsiBinding.h"
#include "IScsiConfig.h"
#include "IScsiDriver.h"
#include "IScsiInitiatorName.h"

namespace {

// This driver keeps no credentials for others to read.
EFI_STATUS EFIAPI IScsiAuthInfoGet(EFI_AUTHENTICATION_INFO_PROTOCOL*, EFI_HANDLE, void**) {
  return EFI_DEVICE_ERROR;
}
EFI_STATUS EFIAPI IScsiAuthInfoSet(EFI_AUTHENTICATION_INFO_PROTOCOL*, EFI_HANDLE, void*) {
  return EFI_UNSUPPORTED;
}

// The entry installs this instance only when none exists yet; the unload names the same address to
// remove it.
EFI_AUTHENTICATION_INFO_PROTOCOL mAuthenticationInfo = {IScsiAuthInfoGet, IScsiAuthInfoSet};

// What the entry has done so far, so that a failure undoes exactly that.
struct EntryProgress {
  bool Bindings = false;
  bool InitiatorName = false;
  // Set before the form is installed, unlike the other two, so that a form that failed halfway is
  // unloaded too.
  bool Form = false;
};

void UninstallBindings() {
  UninstallDriverBindingAndComponentName(gIScsiIp6DriverBinding, gIScsiComponentName,
                                         gIScsiComponentName2);
  UninstallDriverBindingAndComponentName(gIScsiIp4DriverBinding, gIScsiComponentName,
                                         gIScsiComponentName2);
}

// Stored attempts stay as they are: a failure here must not cost the user the configuration.
EFI_STATUS Undo(EFI_HANDLE ImageHandle, const EntryProgress& Done, EFI_STATUS Failure) {
  // The steps run backwards from the entry: form, module state, initiator name, bindings. The
  // state pointer is still null when its allocation was what failed.
  if (Done.Form) IScsiFormUnload(ImageHandle);
  if (mPrivate != nullptr) ReleasePool(mPrivate);
  mPrivate = nullptr;
  if (Done.InitiatorName) {
    gBS->UninstallProtocolInterface(ImageHandle, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL::kGuid,
                                    &gIScsiInitiatorName);
  }
  if (Done.Bindings) UninstallBindings();
  // Hands the original error back, so the entry can return the result of this call directly.
  return Failure;
}

// Installs both bindings or neither. The IPv4 one goes on the image handle; the IPv6 one passes a
// null handle and gets a new one, because a handle can carry only one instance of a protocol.
EFI_STATUS InstallBindings(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  RETURN_IF_ERROR(InstallDriverBindingAndComponentName(ImageHandle, SystemTable,
                                                       gIScsiIp4DriverBinding, ImageHandle,
                                                       gIScsiComponentName, gIScsiComponentName2));
  const EFI_STATUS Status =
      InstallDriverBindingAndComponentName(ImageHandle, SystemTable, gIScsiIp6DriverBinding,
                                           nullptr, gIScsiComponentName, gIScsiComponentName2);
  if (EFI_ERROR(Status)) {
    UninstallDriverBindingAndComponentName(gIScsiIp4DriverBinding, gIScsiComponentName,
                                           gIScsiComponentName2);
  }
  return Status;
}

EFI_STATUS AllocateState() {
  mPrivate = static_cast<ISCSI_MODULE_STATE*>(AllocZeroPool(sizeof(ISCSI_MODULE_STATE)));
  if (mPrivate == nullptr) return EFI_OUT_OF_RESOURCES;
  // Zeroed memory is enough for the counters and flags, but the list heads need their own setup
  // before anything walks them.
  InitListHead(&mPrivate->NicInfoList);
  InitListHead(&mPrivate->AttemptConfigs);
  return EFI_SUCCESS;
}

// Some other driver may have put one in place already.
EFI_STATUS InstallAuthenticationInfo(EFI_HANDLE ImageHandle) {
  EFI_AUTHENTICATION_INFO_PROTOCOL* Existing = nullptr;
  // Only EFI_NOT_FOUND leads to an install. Any other result counts as success and leaves things
  // as they are.
  if (LocateProtocol(Existing) != EFI_NOT_FOUND) return EFI_SUCCESS;
  EFI_HANDLE Handle = ImageHandle;
  return InstallProtocol(Handle, mAuthenticationInfo);
}

// Disconnects the binding from each handle on which it holds the TCP protocol.
EFI_STATUS DisconnectAll(const PoolVector<EFI_HANDLE>& Handles,
                         const EFI_DRIVER_BINDING_PROTOCOL& Binding, const EFI_GUID& Tcp) {
  for (const EFI_HANDLE Handle : Handles) {
    // Stopping one controller destroys handles further on, which then are managed by nobody.
    if (EFI_ERROR(IScsiIsManagedBy(Handle, Binding.DriverBindingHandle, Tcp))) continue;
    // Stops at the first controller that will not disconnect; those before it stay disconnected.
    RETURN_IF_ERROR(gBS->DisconnectController(Handle, Binding.DriverBindingHandle, nullptr));
  }
  return EFI_SUCCESS;
}

void UninstallNames(EFI_HANDLE BindingHandle) {
  gBS->UninstallMultipleProtocolInterfaces(
      BindingHandle, &EFI_COMPONENT_NAME_PROTOCOL::kGuid, &gIScsiComponentName,
      &EFI_COMPONENT_NAME2_PROTOCOL::kGuid, &gIScsiComponentName2, nullptr);
}

}  // namespace

// Brings the driver up in steps, each relying on the ones before it: bindings, initiator name,
// module state, then the form with its attempts and keyword questions, and last the authentication
// protocol. Progress is noted in Done, and a failure after the bindings goes through Undo.
EFI_STATUS SanInitiatorDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  ASSERT_SUCCEEDS(HandleProtocol(ImageHandle, LoadedImage));
  LoadedImage->Unload = IScsiDriverUnload;
  EFI_ISCSI_INITIATOR_NAME_PROTOCOL* Running = nullptr;
  // An initiator name protocol already present means that an iSCSI initiator is running. The check
  // comes before anything is installed, so there is nothing to undo.
  if (!EFI_ERROR(LocateProtocol(Running))) return EFI_ACCESS_DENIED;

  EntryProgress Done;
  // A plain return is enough here, since InstallBindings removes its own first half when the
  // second fails.
  RETURN_IF_ERROR(InstallBindings(ImageHandle, SystemTable));
  Done.Bindings = true;
  EFI_HANDLE Handle = ImageHandle;
  EFI_STATUS Status = InstallProtocol(Handle, gIScsiInitiatorName);
  if (EFI_ERROR(Status)) return Undo(ImageHandle, Done, Status);
  Done.InitiatorName = true;
  Status = AllocateState();
  if (EFI_ERROR(Status)) return Undo(ImageHandle, Done, Status);
  Done.Form = true;
  Status = IScsiFormInstall(gIScsiIp4DriverBinding.DriverBindingHandle);
  if (!EFI_ERROR(Status)) Status = IScsiCreateAttempts();
  if (!EFI_ERROR(Status)) Status = IScsiAddKeywordQuestions();
  // Being the last step, this needs no flag in EntryProgress: if it fails, nothing was installed
  // by it, and if it succeeds, Undo is not called.
  if (!EFI_ERROR(Status)) Status = InstallAuthenticationInfo(ImageHandle);
  return EFI_ERROR(Status) ? Undo(ImageHandle, Done, Status) : EFI_SUCCESS;
}

EFI_STATUS EFIAPI IScsiDriverUnload(EFI_HANDLE ImageHandle) {
  // The handles are listed once, before any disconnect, and serve both passes, so some may be gone
  // by the time they are reached.
  const PoolVector<EFI_HANDLE> Handles = LocateHandles(nullptr);
  // Controllers are released before anything is uninstalled. If one refuses, the unload ends here
  // with the form, names and bindings still in place.
  RETURN_IF_ERROR(DisconnectAll(Handles, gIScsiIp4DriverBinding, EFI_TCP4_PROTOCOL::kGuid));
  RETURN_IF_ERROR(DisconnectAll(Handles, gIScsiIp6DriverBinding, EFI_TCP6_PROTOCOL::kGuid));

  IScsiFormUnload(ImageHandle);
  // The status is ignored on purpose of the flow: when the entry found another instance, this one
  // was never installed and there is nothing to remove.
  gBS->UninstallProtocolInterface(ImageHandle, &EFI_AUTHENTICATION_INFO_PROTOCOL::kGuid,
                                  &mAuthenticationInfo);
  IScsiFreeControllerNames();

  // Each binding handle carries its own pair of name protocols, so they are removed once per
  // handle.
  UninstallNames(gIScsiIp4DriverBinding.DriverBindingHandle);
  UninstallNames(gIScsiIp6DriverBinding.DriverBindingHandle);
  // The IPv4 binding and the initiator name share the image handle and are removed in one call,
  // which takes out both or, on an error, puts back what it had removed. In that case the IPv6
  // binding stays installed as well.
  RETURN_IF_ERROR(gBS->UninstallMultipleProtocolInterfaces(
      gIScsiIp4DriverBinding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL::kGuid,
      &gIScsiIp4DriverBinding, &EFI_ISCSI_INITIATOR_NAME_PROTOCOL::kGuid, &gIScsiInitiatorName,
      nullptr));
  return gBS->UninstallProtocolInterface(gIScsiIp6DriverBinding.DriverBindingHandle,
                                         &EFI_DRIVER_BINDING_PROTOCOL::kGuid,
                                         &gIScsiIp6DriverBinding);
}

UEFI_IMAGE_ENTRY(SanInitiatorDxeImageEntry)
