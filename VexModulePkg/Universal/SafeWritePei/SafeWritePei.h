// SafeWritePei looks at the fault-tolerant write journal once, early in PEI. When the last write
// stopped after its data reached the spare area and its target was erased, it builds the
// FTW_LAST_WRITE_DATA HOB, so that readers of the flash take the target's bytes from the spare
// area. It never writes flash.
#pragma once

#include <Guid/FtwJournal.h>
#include <Pi/PeiServices.h>
#include <Support/ByteReader.h>

// Whether a work space has the header that the journal's writer leaves, in the current or in the
// old format. It logs the check that failed.
bool SafeWriteCheckWorkSpace(ByteSpan WorkSpace);

// Builds the HOB if the journal calls for it, then announces that the journal has been looked at.
// Returns the status of that announcement.
EFI_STATUS SafeWritePeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                  const EFI_PEI_SERVICES** Services);
