// The ACPI driver: the table and SDT protocols, filled with QEMU's tables.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/QemuFwCfgLib.h>

#include "TableLoader.h"
#include "TableStore.h"

namespace {

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  RETURN_IF_ERROR(gTableStore.Install());
  FwCfgProbe();
  // Without QEMU's tables the protocols still serve the tables of other drivers.
  const EFI_STATUS Status = InstallQemuTables();
  if (EFI_ERROR(Status)) WriteDebugMessage(DEBUG_ERROR, "QEMU's ACPI tables: %r\n", Status);
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
