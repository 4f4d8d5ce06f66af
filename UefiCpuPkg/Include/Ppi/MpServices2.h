// The MP services of PEI without the services table, and with a member that includes the boot
// processor. Installed together with EFI_PEI_MP_SERVICES_PPI, whose statuses it shares.
#pragma once

#include <Base/Guid.h>
#include <Pi/ApProcedure.h>

struct PEI_MP_SERVICES2_PPI {
  static constexpr EFI_GUID kGuid = "5CB9CB3D-31A4-480C-9498-29D269BACFBA"_guid;

  EFI_STATUS(EFIAPI* GetNumberOfProcessors)(PEI_MP_SERVICES2_PPI* This, UINTN* NumberOfProcessors,
                                            UINTN* NumberOfEnabledProcessors);
  EFI_STATUS(EFIAPI* GetProcessorInfo)(PEI_MP_SERVICES2_PPI* This, UINTN ProcessorNumber,
                                       EFI_PROCESSOR_INFORMATION* ProcessorInfoBuffer);
  EFI_STATUS(EFIAPI* StartupAllAPs)(PEI_MP_SERVICES2_PPI* This, EFI_AP_PROCEDURE Procedure,
                                    BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
                                    void* ProcedureArgument);
  EFI_STATUS(EFIAPI* StartupThisAP)(PEI_MP_SERVICES2_PPI* This, EFI_AP_PROCEDURE Procedure,
                                    UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                    void* ProcedureArgument);
  EFI_STATUS(EFIAPI* SwitchBSP)(PEI_MP_SERVICES2_PPI* This, UINTN ProcessorNumber,
                                BOOLEAN EnableOldBSP);
  EFI_STATUS(EFIAPI* EnableDisableAP)(PEI_MP_SERVICES2_PPI* This, UINTN ProcessorNumber,
                                      BOOLEAN EnableAP, UINT32* HealthFlag);
  EFI_STATUS(EFIAPI* WhoAmI)(PEI_MP_SERVICES2_PPI* This, UINTN* ProcessorNumber);
  // Runs the procedure on the boot processor too, after it has started the others.
  EFI_STATUS(EFIAPI* StartupAllCPUs)(PEI_MP_SERVICES2_PPI* This, EFI_AP_PROCEDURE Procedure,
                                     UINTN TimeoutInMicroSeconds, void* ProcedureArgument);
};
static_assert(sizeof(PEI_MP_SERVICES2_PPI) == 64);
