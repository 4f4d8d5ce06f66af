// What a platform records of its processors for an S3 resume, in memory below 4 GiB: where the
// application processors start, and the register settings that each processor replays.
#pragma once

#include <cstddef>

#include <Pi/ApProcedure.h>

enum REGISTER_TYPE : UINT32 { Msr, ControlRegister, MemoryMapped, CacheControl, Semaphore };

// Semaphore entries synchronise the threads of one core or of one package.
inline constexpr UINT64 kCoreDependsOnThreads = 2;
inline constexpr UINT64 kPackageDependsOnThreads = 3;

struct CPU_REGISTER_TABLE_ENTRY {
  REGISTER_TYPE RegisterType;
  UINT32 Index;  // The MSR, the control register, or the low half of an address.
  UINT8 ValidBitStart;
  UINT8 ValidBitLength;
  BOOLEAN TestThenWrite;  // Leaves a field alone that already holds Value.
  UINT8 Reserved;
  UINT32 HighIndex;
  UINT64 Value;
};
static_assert(sizeof(CPU_REGISTER_TABLE_ENTRY) == 24 &&
              offsetof(CPU_REGISTER_TABLE_ENTRY, HighIndex) == 12);

struct CPU_REGISTER_TABLE {
  UINT32 TableLength;  // Entries.
  UINT32 NumberBeforeReset;
  UINT32 AllocatedSize;  // Bytes of the entries.
  UINT32 InitialApicId;
  UINT64 RegisterTableEntry;
};
static_assert(sizeof(CPU_REGISTER_TABLE) == 24);

struct CPU_STATUS_INFORMATION {
  UINT32 PackageCount;
  UINT32 MaxCoreCount;    // In a package.
  UINT32 MaxThreadCount;  // In a core.
  UINT32 Reserved;
  UINT64 ThreadCountPerPackage;  // The valid cores of each package, one UINT32 each.
};
static_assert(sizeof(CPU_STATUS_INFORMATION) == 24);

struct ACPI_CPU_DATA {
  UINT64 StartupVector;  // A page below 1 MiB.
  UINT64 GdtrProfile;    // Both point at the 10 bytes of a descriptor.
  UINT64 IdtrProfile;
  UINT64 StackAddress;
  UINT32 StackSize;
  UINT32 NumberOfCpus;  // Of register tables; 0 when there is nothing to restore.
  UINT64 MtrrTable;
  UINT64 PreSmmInitRegisterTable;  // Replayed before SMBASE relocation.
  UINT64 RegisterTable;            // And after it.
  UINT64 ApMachineCheckHandlerBase;
  UINT32 ApMachineCheckHandlerSize;
  UINT32 Reserved;
  CPU_STATUS_INFORMATION CpuStatus;
  UINT64 ApLocation;  // One EFI_CPU_PHYSICAL_LOCATION for each register table.
};
static_assert(sizeof(ACPI_CPU_DATA) == 112 && offsetof(ACPI_CPU_DATA, CpuStatus) == 80 &&
              offsetof(ACPI_CPU_DATA, ApLocation) == 104);
