// Saves at the end of DXE, before anything from a disk runs, what an S3 wake of this boot needs.
#include <Guid/EventGroup.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Settings.h>

#include "S3Save.h"

namespace {

void EFIAPI OnEndOfDxe(EFI_EVENT Event, void*) {
  gBS->CloseEvent(Event);
  // A wake then stops in the wake path, which finds no lock boxes; the boot goes on.
  if (const EFI_STATUS Status = SaveS3WakeState(); EFI_ERROR(Status))
    WriteDebugMessage(DEBUG_ERROR, "S3SaveDxe: nothing is saved for a wake: %r\n", Status);
}

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // Without S3 on offer nothing would read what this saves.
  if (!PcdGet(PcdS3Enabled)) return EFI_UNSUPPORTED;
  EFI_EVENT Event = nullptr;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnEndOfDxe, nullptr,
                            &kEndOfDxeEventGroupGuid, &Event);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
