// The MM system table that the foundation hands to every MM driver, and the entry that the
// processor driver calls on each MMI.
#pragma once

#include <Pi/MmSystemTable.h>
#include <Protocol/MmCoreMailbox.h>

namespace MmCore {

extern EFI_MM_SYSTEM_TABLE gMmst;

// The mailbox whose request each MMI serves; none before it is set.
void SetMailbox(MM_CORE_MAILBOX* Mailbox);

// Copies the entry context into the table, serves the mailbox, then runs the root handlers.
void EFIAPI MmEntryPoint(const EFI_MM_ENTRY_CONTEXT* Context);

// Whether an MMI is being served.
bool InMmi();

// A null Table removes the entry.
// EFI_INVALID_PARAMETER  Guid is missing.
// EFI_NOT_FOUND          There is no entry to remove.
// EFI_OUT_OF_RESOURCES
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_MM_SYSTEM_TABLE* SystemTable,
                                            const EFI_GUID* Guid, void* Table, UINTN TableSize);

}  // namespace MmCore
