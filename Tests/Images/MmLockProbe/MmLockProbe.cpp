// Stands for the boot manager's part in MM: it signals the end of DXE and asks for SMRAM to be
// locked, then tries to open SMRAM again, which the lock must refuse.
#include <Guid/EventGroup.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/DxeMmReadyToLock.h>
#include <Protocol/SmmAccess2.h>

namespace {

void EFIAPI Ignore(EFI_EVENT, void*) {}

EFI_STATUS MmLockProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_EVENT EndOfDxe = nullptr;
  RETURN_IF_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr,
                                     &kEndOfDxeEventGroupGuid, &EndOfDxe));
  gBS->SignalEvent(EndOfDxe);
  gBS->CloseEvent(EndOfDxe);

  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&Handle, &kDxeMmReadyToLockProtocolGuid,
                                                EFI_NATIVE_INTERFACE, nullptr));
  EFI_SMM_ACCESS2_PROTOCOL* Access = nullptr;
  RETURN_IF_ERROR(LocateProtocol(Access));
  WriteDebugMessage(DEBUG_INFO, "MmLockProbe: open after lock %r, locked %d\n",
                    Access->Open(Access), Access->LockState);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(MmLockProbeMain)
