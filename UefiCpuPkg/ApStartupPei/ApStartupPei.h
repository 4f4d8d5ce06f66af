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
