// A driver that only says that it runs, and stays loaded.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>

namespace {

EFI_STATUS LoadProbeEntry(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  WriteDebugMessage(DEBUG_INFO, "LoadProbe: started\n");
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(LoadProbeEntry)
