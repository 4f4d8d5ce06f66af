// QEMU's ACPI tables: the blobs that fw_cfg's table loader describes, linked as it says, and the
// tables that they hold handed to the table store.
#pragma once

#include <Base/Status.h>

// Installs the tables that QEMU's root pointer lists, and the DSDT and FACS behind its FADT.
// EFI_NOT_FOUND          There is no loader file.
// EFI_PROTOCOL_ERROR     A command names a blob that was not allocated, or a range outside one.
EFI_STATUS InstallQemuTables();
