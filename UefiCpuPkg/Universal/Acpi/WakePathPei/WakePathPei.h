// WakePathPei carries the S3 wake in PEI. On an S3 boot the DXE IPL calls its PPI instead of
// starting DXE: it restores the lock boxes that DXE saved, hands control to the boot-script
// executor on the executor's stack, and when the executor comes back, enters the operating
// system's waking vector from the FACS. Nothing of that path returns. Resuming through MM is not
// supported: with SMRAM in use the path stops.
#pragma once

#include <Guid/AcpiS3Context.h>
#include <Pi/PeiServices.h>
#include <Ppi/S3Resume2.h>

inline constexpr EFI_GUID kWakeScriptDonePpiGuid = "88C9D306-0900-4EB5-8260-3E2DBEDA1F89"_guid;
inline constexpr EFI_GUID kEndOfS3ResumeGuid = "96F5296D-05F7-4F3C-8467-E456890E0CB5"_guid;

// Status codes of the path, all of the PEI module class.
inline constexpr EFI_STATUS_CODE_VALUE kS3BootScriptError = 0x03031003;
inline constexpr EFI_STATUS_CODE_VALUE kS3OsWakeError = 0x03031004;
inline constexpr EFI_STATUS_CODE_VALUE kS3ResumeFailed = 0x03031005;  // Also the boot script.
inline constexpr EFI_STATUS_CODE_VALUE kS3OsWake = 0x03031006;

// The selectors of the wake path's GDT.
inline constexpr UINT16 kWakePath32BitCode = 0x10;
inline constexpr UINT16 kWakePath32BitData = 0x18;

using BOOT_SCRIPT_EXECUTOR_ENTRY = void(EFIAPI*)(ACPI_S3_CONTEXT* Context,
                                                 PEI_S3_RESUME_STATE* State);
using WAKING_VECTOR_TRANSFER = void(EFIAPI*)(UINT64 WakingVector, UINT64 Zero);

// Consistency-check stops on what it cannot restore; otherwise does not return.
EFI_STATUS EFIAPI S3RestoreConfig2(EFI_PEI_S3_RESUME2_PPI* This);

[[noreturn]] void S3ResumeExecuteBootScript(ACPI_S3_CONTEXT& Context,
                                            const BOOT_SCRIPT_EXECUTOR_VARIABLE& Executor);

// Where the executor comes back, on ReturnStack.
[[noreturn]] void EFIAPI S3ResumeBootOs(ACPI_S3_CONTEXT* Context, PEI_S3_RESUME_STATE* State);

// Tells MM that a stage of the wake is reached. Without MM that is only logged.
void SignalToMm(const EFI_GUID& Event);

// In 32-bit protected mode with paging off, as ACPI requires, with two null arguments.
[[noreturn]] void EnterWakingVector32(UINT32 WakingVector, void* StackTop);

EFI_STATUS WakePathPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                 const EFI_PEI_SERVICES** PeiServices);
