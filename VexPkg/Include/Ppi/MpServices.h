// The PI MP services PPI: the processors of the machine, as PEI sees them.
#pragma once

#include <Base/Guid.h>
#include <Pi/ApProcedure.h>
#include <Pi/PeiServices.h>

// Every member but WhoAmI gives EFI_DEVICE_ERROR on an application processor, and one that takes a
// processor number gives EFI_NOT_FOUND for a bad one. A time-out of 0 waits for ever.
struct EFI_PEI_MP_SERVICES_PPI {
  static constexpr EFI_GUID kGuid = "EE16160A-E8BE-47A6-820A-C6900DB0250A"_guid;

  EFI_STATUS(EFIAPI* GetNumberOfProcessors)(const EFI_PEI_SERVICES** PeiServices,
                                            EFI_PEI_MP_SERVICES_PPI* This,
                                            UINTN* NumberOfProcessors,
                                            UINTN* NumberOfEnabledProcessors);
  EFI_STATUS(EFIAPI* GetProcessorInfo)(const EFI_PEI_SERVICES** PeiServices,
                                       EFI_PEI_MP_SERVICES_PPI* This, UINTN ProcessorNumber,
                                       EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
  // EFI_NOT_STARTED  There is no enabled application processor.
  EFI_STATUS(EFIAPI* StartupAllAPs)(const EFI_PEI_SERVICES** PeiServices,
                                    EFI_PEI_MP_SERVICES_PPI* This, EFI_AP_PROCEDURE Procedure,
                                    BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
                                    void* ProcedureArgument);
  EFI_STATUS(EFIAPI* StartupThisAP)(const EFI_PEI_SERVICES** PeiServices,
                                    EFI_PEI_MP_SERVICES_PPI* This, EFI_AP_PROCEDURE Procedure,
                                    UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                    void* ProcedureArgument);
  EFI_STATUS(EFIAPI* SwitchBSP)(const EFI_PEI_SERVICES** PeiServices, EFI_PEI_MP_SERVICES_PPI* This,
                                UINTN ProcessorNumber, BOOLEAN EnableOldBSP);
  EFI_STATUS(EFIAPI* EnableDisableAP)(const EFI_PEI_SERVICES** PeiServices,
                                      EFI_PEI_MP_SERVICES_PPI* This, UINTN ProcessorNumber,
                                      BOOLEAN EnableAP, UINT32* HealthFlag);
  EFI_STATUS(EFIAPI* WhoAmI)(const EFI_PEI_SERVICES** PeiServices, EFI_PEI_MP_SERVICES_PPI* This,
                             UINTN* ProcessorNumber);
};
static_assert(sizeof(EFI_PEI_MP_SERVICES_PPI) == 56);
