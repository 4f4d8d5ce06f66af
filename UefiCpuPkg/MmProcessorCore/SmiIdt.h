// The IDT of MM: 32 gates for the exceptions, loaded by every processor's entry code.
#pragma once

#include <Library/HardwareLib.h>
#include <Protocol/SmmCpuService.h>

extern DESCRIPTOR_REGISTER gcSmiIdtr;

// Builds the table and installs the exception handlers in it. A failure is an assertion.
void InitializeSmiIdt();

// The page fault takes the processor's known-good stack, so that a stack overflow can be reported.
void UseKnownGoodStackForPageFaults();

// The CPU service protocol's member.
EFI_STATUS EFIAPI RegisterExceptionHandler(const EFI_SMM_CPU_SERVICE_PROTOCOL* This,
                                           EFI_EXCEPTION_TYPE ExceptionType,
                                           EFI_CPU_INTERRUPT_HANDLER InterruptHandler);

// Reports faults in MM, stack overflows, code outside SMRAM and forbidden accesses, and stops. A
// data access outside SMRAM that MM may make is mapped instead, and tried again on return.
void EFIAPI MmPageFaultHandler(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT_X64* Context);
