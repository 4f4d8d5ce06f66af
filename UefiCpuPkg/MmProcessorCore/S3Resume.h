// The way back from S3: the record through which the S3 resume code of PEI enters MM, and what MM
// then does on every processor before it returns there.
#pragma once

#include <Guid/AcpiS3Context.h>

#include "PageTables.h"

extern SMM_S3_RESUME_STATE* mSmmS3ResumeState;  // nullptr until start-up made it.
extern UINT64 mApHaltLoopPage;                  // ACPI NVS, below 4 GiB.
// Set on the S3 path, where SMBASE relocation checks no features: they are known already.
extern bool mSmmS3Flag;

// Fills the record in the S3 SMRAM range that the kAcpiVariableGuid HOB names, with its stack and
// a 4 GiB identity map of its own and the control registers of relocation, and takes the page of
// the processors' halt loop. Without the HOB it stops after its error line; an allocation failure
// is an assertion.
void InitSmmS3ResumeState(const MM_PAGING& Paging, UINT32 Cr0, UINT32 Cr4);

// The entry of the record, on the boot processor: brings every processor back to its state at
// ready-to-lock from the copied S3 data, relocates every SMBASE again, parks the others in the halt
// loop, and returns to PEI through the record's return fields. Without a record, or with an unknown
// signature, it stops after its error line. A processor that never finishes leaves it waiting.
void EFIAPI SmmRestoreCpu();

// What each of the others runs from the start-up code; it ends in the halt loop.
void EFIAPI ApS3Procedure();
