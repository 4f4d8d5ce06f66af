// The MM interfaces for other processors: the MM MP protocol, the start-up-this-AP service of the
// MM system table, the CPU service protocol and the configuration protocol. All of them but
// RegisterSmmEntry are called inside an MMI, on the BSP.
#pragma once

#include <Protocol/MmMp.h>
#include <Protocol/SmmCpuService.h>

#include "CpuPrivate.h"

extern const EFI_MM_MP_PROTOCOL mSmmMp;

// The members of the CPU service protocol but RegisterExceptionHandler, which belongs to the SMI
// IDT.
EFI_STATUS EFIAPI GetProcessorInfo(const EFI_SMM_CPU_SERVICE_PROTOCOL* This, UINTN ProcessorNumber,
                                   EFI_PROCESSOR_INFORMATION* Buffer);
EFI_STATUS EFIAPI SwitchBsp(const EFI_SMM_CPU_SERVICE_PROTOCOL* This, UINTN ProcessorNumber);
EFI_STATUS EFIAPI AddProcessor(const EFI_SMM_CPU_SERVICE_PROTOCOL* This, UINT64 ProcessorId,
                               UINTN* ProcessorNumber);
EFI_STATUS EFIAPI RemoveProcessor(const EFI_SMM_CPU_SERVICE_PROTOCOL* This, UINTN ProcessorNumber);
EFI_STATUS EFIAPI WhoAmI(const EFI_SMM_CPU_SERVICE_PROTOCOL* This, UINTN* ProcessorNumber);

// Runs Procedure on the processor of CpuIndex. With a Token it returns at once; without one, when
// the procedure has finished.
// EFI_INVALID_PARAMETER  No such processor in this MMI, the caller itself, one about to be
//                        removed, a time-out, or no Procedure.
EFI_STATUS StartProcedureOnAp(EFI_AP_PROCEDURE2 Procedure, UINTN CpuIndex, void* ProcArguments,
                              MM_COMPLETION* Token, UINTN TimeoutInMicroseconds,
                              EFI_STATUS* CpuStatus);

// The start-up-this-AP service, which does not wait for the procedure.
EFI_STATUS EFIAPI MmStartupThisAp(EFI_AP_PROCEDURE Procedure, UINTN CpuIndex, void* ProcArguments);

// The configuration protocol's member, by which the MM foundation gives its entry.
EFI_STATUS EFIAPI RegisterSmmEntry(const EFI_MM_CONFIGURATION_PROTOCOL* This,
                                   EFI_MM_ENTRY_POINT SmmEntryPoint);

// The first chunk of tokens. An allocation failure is an assertion.
void InitializeTokenPool();

// Every token is free again; the BSP calls it as an MMI ends.
void FreeAllTokens();

// Reloads CR3 here and on every other processor of the MMI.
void FlushTlbOnAllProcessors();
