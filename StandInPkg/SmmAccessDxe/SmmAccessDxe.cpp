// The SMM access protocol of a Q35 machine: TSEG opened, closed and locked through the host
// bridge, and described as the platform module set it up.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/Q35SmramLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SmmAccess2.h>

namespace {

EFI_STATUS EFIAPI Open(EFI_SMM_ACCESS2_PROTOCOL* This) {
  return Q35SmramOpen(This->LockState, This->OpenState);
}

EFI_STATUS EFIAPI Close(EFI_SMM_ACCESS2_PROTOCOL* This) {
  return Q35SmramClose(This->LockState, This->OpenState);
}

EFI_STATUS EFIAPI Lock(EFI_SMM_ACCESS2_PROTOCOL* This) {
  return Q35SmramLock(This->LockState, This->OpenState);
}

EFI_STATUS EFIAPI GetCapabilities(const EFI_SMM_ACCESS2_PROTOCOL* This, UINTN* SmramMapSize,
                                  EFI_SMRAM_DESCRIPTOR* SmramMap) {
  if (SmramMapSize == nullptr) return EFI_INVALID_PARAMETER;
  return SmramGateBuildMap(This->LockState, This->OpenState, SmramMapSize, SmramMap);
}

constinit EFI_SMM_ACCESS2_PROTOCOL mAccess{Open, Close, Lock, GetCapabilities, false, false};

EFI_STATUS SmmAccessMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  Q35SmramReadSettings();
  SmramGateReadStates(mAccess.LockState, mAccess.OpenState);
  EFI_HANDLE Handle = ImageHandle;
  return InstallProtocol(Handle, mAccess);
}

}  // namespace

UEFI_IMAGE_ENTRY(SmmAccessMain)
