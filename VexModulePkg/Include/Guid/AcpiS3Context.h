// What DXE leaves for an S3 wake: the ACPI S3 context and the boot-script executor, each reached
// through a lock box that holds its address. The first SMRAM range is named in a HOB for the same
// path.
#pragma once

#include <Base/Guid.h>
#include <Pi/Smram.h>

// Names the HOB whose data is the EFI_SMRAM_DESCRIPTOR of the first SMRAM range, which holds the
// S3 state of MM, and the lock box with the 8-byte address of the ACPI_S3_CONTEXT.
inline constexpr EFI_GUID kAcpiVariableGuid = "AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E"_guid;

struct ACPI_S3_CONTEXT {
  static constexpr EFI_GUID kGuid = "0EF98D3A-3E33-497A-A401-77BE3EB74F38"_guid;  // Its lock box.

  EFI_PHYSICAL_ADDRESS AcpiFacsTable;
  EFI_PHYSICAL_ADDRESS IdtrProfile;
  EFI_PHYSICAL_ADDRESS S3NvsPageTableAddress;
  EFI_PHYSICAL_ADDRESS BootScriptStackBase;
  UINT64 BootScriptStackSize;
  EFI_PHYSICAL_ADDRESS S3DebugBufferAddress;
};
static_assert(sizeof(ACPI_S3_CONTEXT) == 48);

// The lock box with the 8-byte address of the BOOT_SCRIPT_EXECUTOR_VARIABLE.
inline constexpr EFI_GUID kBootScriptExecutorVariableAddressGuid =
    "3079818C-46D4-4A73-AEF3-E3E46CF1EEDB"_guid;

struct BOOT_SCRIPT_EXECUTOR_VARIABLE {
  static constexpr EFI_GUID kGuid = "79CB58C4-AC51-442F-AFD7-98E47D2E9908"_guid;  // Its lock box.

  EFI_PHYSICAL_ADDRESS BootScriptExecutorEntrypoint;
};
static_assert(sizeof(BOOT_SCRIPT_EXECUTOR_VARIABLE) == 8);

// What the S3 resume path hands the boot-script executor, which returns through it.
struct [[gnu::packed]] PEI_S3_RESUME_STATE {
  UINT16 ReturnCodeSegment;
  UINT64 ScriptStatus;               // Not 0 when the boot script failed.
  EFI_PHYSICAL_ADDRESS ReturnEntry;  // Called (context, this record) on ReturnStack.
  EFI_PHYSICAL_ADDRESS ReturnStack;
  EFI_PHYSICAL_ADDRESS TransferRoutine;  // Enters a real-mode waking vector: (vector, 0).
  UINT16 SavedIdtrLimit;
  UINT64 SavedIdtrBase;
};
static_assert(sizeof(PEI_S3_RESUME_STATE) == 44 &&
              offsetof(PEI_S3_RESUME_STATE, SavedIdtrLimit) == 34);

// The S3 state of MM, at the CpuStart of the SMRAM range that the kAcpiVariableGuid HOB names. The
// S3 resume path fills the five return fields and enters SmmS3ResumeEntryPoint on the boot
// processor, on the given stack, CR0, CR3 and CR4; MM returns through the return fields.
struct [[gnu::packed]] SMM_S3_RESUME_STATE {
  static constexpr UINT64 kSignature32 = 0x32335F33534D4D53;  // "SMMS3_32"
  static constexpr UINT64 kSignature64 = 0x34365F33534D4D53;  // "SMMS3_64"

  UINT64 Signature;
  EFI_PHYSICAL_ADDRESS SmmS3ResumeEntryPoint;
  EFI_PHYSICAL_ADDRESS SmmS3StackBase;
  UINT64 SmmS3StackSize;
  UINT64 SmmS3Cr0;
  UINT64 SmmS3Cr3;
  UINT64 SmmS3Cr4;
  UINT16 ReturnCs;
  EFI_PHYSICAL_ADDRESS ReturnEntryPoint;
  EFI_PHYSICAL_ADDRESS ReturnContext1;
  EFI_PHYSICAL_ADDRESS ReturnContext2;
  EFI_PHYSICAL_ADDRESS ReturnStackPointer;
  EFI_PHYSICAL_ADDRESS Smst;
};
static_assert(sizeof(SMM_S3_RESUME_STATE) == 98 && offsetof(SMM_S3_RESUME_STATE, ReturnCs) == 56 &&
              offsetof(SMM_S3_RESUME_STATE, ReturnEntryPoint) == 58 &&
              offsetof(SMM_S3_RESUME_STATE, Smst) == 90);
