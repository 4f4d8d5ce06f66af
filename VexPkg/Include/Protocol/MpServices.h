// The PI MP services protocol: the processors of the machine, as DXE sees them.
#pragma once

#include <Base/Guid.h>
#include <Pi/ApProcedure.h>

// Every member but WhoAmI gives EFI_DEVICE_ERROR on an application processor, and one that takes a
// processor number gives EFI_NOT_FOUND for a bad one. A time-out of 0 waits for ever.
struct EFI_MP_SERVICES_PROTOCOL {
  static constexpr EFI_GUID kGuid = "3FDDA605-A76E-4F46-AD29-12F4531B3D08"_guid;

  EFI_STATUS(EFIAPI* GetNumberOfProcessors)(EFI_MP_SERVICES_PROTOCOL* This,
                                            UINTN* NumberOfProcessors,
                                            UINTN* NumberOfEnabledProcessors);
  EFI_STATUS(EFIAPI* GetProcessorInfo)(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber,
                                       EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
  EFI_STATUS(EFIAPI* StartupAllAPs)(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE Procedure,
                                    BOOLEAN SingleThread, EFI_EVENT WaitEvent,
                                    UINTN TimeoutInMicroseconds, void* ProcedureArgument,
                                    UINTN** FailedCpuList);
  EFI_STATUS(EFIAPI* StartupThisAP)(EFI_MP_SERVICES_PROTOCOL* This, EFI_AP_PROCEDURE Procedure,
                                    UINTN ProcessorNumber, EFI_EVENT WaitEvent,
                                    UINTN TimeoutInMicroseconds, void* ProcedureArgument,
                                    BOOLEAN* Finished);
  EFI_STATUS(EFIAPI* SwitchBSP)(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber,
                                BOOLEAN EnableOldBSP);
  EFI_STATUS(EFIAPI* EnableDisableAP)(EFI_MP_SERVICES_PROTOCOL* This, UINTN ProcessorNumber,
                                      BOOLEAN EnableAP, UINT32* HealthFlag);
  EFI_STATUS(EFIAPI* WhoAmI)(EFI_MP_SERVICES_PROTOCOL* This, UINTN* ProcessorNumber);
};
