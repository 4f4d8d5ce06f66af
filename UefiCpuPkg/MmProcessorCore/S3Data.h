// The processors' S3 data: copied into SMRAM at ready-to-lock, and their register tables replayed
// on each processor when it comes back from S3.
#pragma once

#include <AcpiCpuData.h>
#include <Library/SynchronizationLib.h>

struct S3_CPU_FLAGS {
  SPIN_LOCK MemoryMappedLock;
  volatile UINT32* CoreSemaphoreCount;     // One for each thread of every package.
  volatile UINT32* PackageSemaphoreCount;  // The same.
};

// The copy, whose pointers lead to copies in SMRAM.
extern ACPI_CPU_DATA mAcpiCpuData;
extern S3_CPU_FLAGS mCpuFlags;

// Copies the data at Address, 0 for none. An allocation failure is an assertion.
void CopyS3CpuData(UINT64 Address);

// Applies the entries of one table on this processor, in order. Location is its place in the
// topology, which the semaphore entries need.
void ProgramProcessorRegister(const CPU_REGISTER_TABLE& Table,
                              const EFI_CPU_PHYSICAL_LOCATION* Location);

// This processor's table, found by its initial APIC ID: the one before SMBASE relocation, or the
// one after it.
void ReplayRegisterTable(bool PreSmmInit);
