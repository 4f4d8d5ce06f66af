// The parts of ApStartupPei.
#pragma once

#include <Pi/PeiServices.h>

EFI_STATUS ApStartupPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                  const EFI_PEI_SERVICES** PeiServices);

// Both MP services PPIs, with one descriptor list.
EFI_STATUS InstallMpServicesPpis();

// Reports each processor's self-test result, keeps them in a HOB and offers that HOB through the
// SEC platform-information 2 PPI unless SEC's own copy covers every processor.
void ReportProcessorHealth();

// Volumes copied out of flash, which a HOB lists: before the processors start, this image's own
// identity-mapping page tables; afterwards, the originals unmapped.
bool AnyVolumeWasMoved();
void BuildIdentityPageTables();
void UnmapMovedVolumes();

// Clears the present bit of every 4 KiB page of a range below 4 GiB, splitting large pages.
//   EFI_INVALID_PARAMETER  Length is 0, or base or length is not page-aligned
//   EFI_UNSUPPORTED        the range passes 4 GiB, or part of it is not mapped
//   EFI_OUT_OF_RESOURCES   no page for a table
EFI_STATUS ConvertMemoryPageAttributes(UINT64 Base, UINT64 Length);
