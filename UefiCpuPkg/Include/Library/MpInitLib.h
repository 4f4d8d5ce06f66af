// The application processors of PEI: started once permanent memory exists, then given procedures
// to run. Every call but MpInitWhoAmI must come from the boot processor (else EFI_DEVICE_ERROR),
// and procedures run on processors that cannot use the PEI services.
#pragma once

#include <Base/Guid.h>
#include <Pi/ApProcedure.h>

// Its 8 bytes of data hold the address of the MP context, whose first fields later phases read:
// the CPU_INFO_IN_HOB array (UINT64 at 0), the processor count (UINT32 at 8) and the boot
// processor's number (UINT32 at 12).
inline constexpr EFI_GUID kCpuMpDataHobGuid = "58EB6A19-3699-4C68-A836-DACD8EDCAD4A"_guid;

// Counts and numbers the processors, loads their microcode, gives them the boot processor's MTRRs
// and publishes the context and microcode HOBs. Needs permanent memory; failures are assertions.
EFI_STATUS MpInitLibInitialize();

// Either pointer may be null, not both: EFI_INVALID_PARAMETER.
EFI_STATUS MpGetNumberOfProcessors(UINTN* NumberOfProcessors, UINTN* NumberOfEnabledProcessors);

// With CPU_V2_EXTENDED_TOPOLOGY in the number, Location2 is filled too. HealthData may be null.
//   EFI_INVALID_PARAMETER  Buffer is null
//   EFI_NOT_FOUND          no such processor
EFI_STATUS MpGetProcessorInfo(UINTN ProcessorNumber, EFI_PROCESSOR_INFORMATION* Buffer,
                              UINT32* HealthData);

// Runs Procedure on every enabled application processor, and then on the boot processor unless
// ExcludeBsp. A time-out of 0 waits for ever; late processors are reset to idle.
//   EFI_NOT_STARTED        no processor to run it on
//   EFI_INVALID_PARAMETER  Procedure is null
//   EFI_NOT_READY          a processor is still busy
//   EFI_TIMEOUT
EFI_STATUS MpStartupAllCpus(EFI_AP_PROCEDURE Procedure, bool SingleThread, bool ExcludeBsp,
                            UINTN TimeoutInMicroseconds, void* Argument);

//   EFI_NOT_FOUND          no such processor
//   EFI_INVALID_PARAMETER  Procedure is null, or the processor is the boot one or disabled
//   EFI_TIMEOUT            it did not finish in time, and was reset to idle
EFI_STATUS MpStartupThisAp(EFI_AP_PROCEDURE Procedure, UINTN ProcessorNumber,
                           UINTN TimeoutInMicroseconds, void* Argument);

// Makes another processor the boot processor; the old one stays enabled if EnableOldBsp.
//   EFI_NOT_FOUND          no such processor
//   EFI_INVALID_PARAMETER  it is disabled, or the boot processor already
//   EFI_NOT_READY          it is busy
EFI_STATUS MpSwitchBsp(UINTN ProcessorNumber, bool EnableOldBsp);

// HealthFlag, if not null, replaces the processor's health from its bit 2.
//   EFI_INVALID_PARAMETER  the boot processor
//   EFI_NOT_FOUND          no such processor
EFI_STATUS MpEnableDisableAp(UINTN ProcessorNumber, bool EnableAp, const UINT32* HealthFlag);

// On any processor.
//   EFI_INVALID_PARAMETER  ProcessorNumber is null
//   EFI_NOT_FOUND          the caller's APIC ID is unknown
EFI_STATUS MpInitWhoAmI(UINTN* ProcessorNumber);
