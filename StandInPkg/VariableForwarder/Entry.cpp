// The variable forwarder's entry.
#include <Library/ImageEntry.h>
#include <Uefi/SystemTable.h>

EFI_STATUS EFIAPI VariableForwarderEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

UEFI_IMAGE_ENTRY(VariableForwarderEntry)
