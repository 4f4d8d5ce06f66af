// The PI MM MP protocol: procedures on the other processors of an MMI.
#pragma once

#include <Base/Guid.h>
#include <Pi/ApProcedure.h>

// Finished once it can be waited for without blocking.
using MM_COMPLETION = void*;

inline constexpr UINT32 EFI_MM_MP_TIMEOUT_SUPPORTED = 0x01;

struct EFI_MM_MP_PROTOCOL {
  static constexpr EFI_GUID kGuid = "5D5450D7-990C-4180-A803-8E63F0608307"_guid;

  UINT32 Revision;
  UINT32 Attributes;

  EFI_STATUS(EFIAPI* GetNumberOfProcessors)(const EFI_MM_MP_PROTOCOL* This,
                                            UINTN* NumberOfProcessors);

  // With a Token the call returns at once, and the token tells when the procedure has finished.
  // EFI_INVALID_PARAMETER  A bad processor, a missing Procedure, or an unsupported time-out.
  EFI_STATUS(EFIAPI* DispatchProcedure)(const EFI_MM_MP_PROTOCOL* This, EFI_AP_PROCEDURE2 Procedure,
                                        UINTN CpuNumber, UINTN TimeoutInMicroseconds,
                                        void* ProcedureArguments, MM_COMPLETION* Token,
                                        EFI_STATUS* CPUStatus);

  // On every other processor in the MMI. CPUStatus, optional, has one entry for each processor.
  // EFI_NOT_STARTED  There is no other processor.
  // EFI_NOT_READY    One of them is still busy.
  EFI_STATUS(EFIAPI* BroadcastProcedure)(const EFI_MM_MP_PROTOCOL* This,
                                         EFI_AP_PROCEDURE2 Procedure, UINTN TimeoutInMicroseconds,
                                         void* ProcedureArguments, MM_COMPLETION* Token,
                                         EFI_STATUS* CPUStatus);

  // Runs on every processor at the start of every MMI.
  EFI_STATUS(EFIAPI* SetStartupProcedure)(const EFI_MM_MP_PROTOCOL* This,
                                          EFI_AP_PROCEDURE Procedure, void* ProcedureArguments);

  // EFI_NOT_READY  The procedure runs still.
  // EFI_NOT_FOUND  The token is not one of this MMI's.
  EFI_STATUS(EFIAPI* CheckForProcedure)(const EFI_MM_MP_PROTOCOL* This, MM_COMPLETION Token);
  EFI_STATUS(EFIAPI* WaitForProcedure)(const EFI_MM_MP_PROTOCOL* This, MM_COMPLETION Token);
};
