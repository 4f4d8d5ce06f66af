// The two MP services PPIs, over the workers of the MP library.
#include <Library/MpInitLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/MpServices.h>
#include <Ppi/MpServices2.h>

#include "ApStartupPei.h"

namespace {

using Services = const EFI_PEI_SERVICES**;

EFI_STATUS EFIAPI GetNumberOfProcessors2(PEI_MP_SERVICES2_PPI*, UINTN* NumberOfProcessors,
                                         UINTN* NumberOfEnabledProcessors) {
  if (NumberOfProcessors == nullptr || NumberOfEnabledProcessors == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return MpGetNumberOfProcessors(NumberOfProcessors, NumberOfEnabledProcessors);
}
EFI_STATUS EFIAPI GetProcessorInfo2(PEI_MP_SERVICES2_PPI*, UINTN ProcessorNumber,
                                    EFI_PROCESSOR_INFORMATION* Buffer) {
  return MpGetProcessorInfo(ProcessorNumber, Buffer, nullptr);
}
EFI_STATUS EFIAPI StartupAllAPs2(PEI_MP_SERVICES2_PPI*, EFI_AP_PROCEDURE Procedure,
                                 BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds,
                                 void* Argument) {
  return MpStartupAllCpus(Procedure, SingleThread, true, TimeoutInMicroSeconds, Argument);
}
EFI_STATUS EFIAPI StartupThisAP2(PEI_MP_SERVICES2_PPI*, EFI_AP_PROCEDURE Procedure,
                                 UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                 void* Argument) {
  return MpStartupThisAp(Procedure, ProcessorNumber, TimeoutInMicroseconds, Argument);
}
EFI_STATUS EFIAPI SwitchBSP2(PEI_MP_SERVICES2_PPI*, UINTN ProcessorNumber, BOOLEAN EnableOldBSP) {
  return MpSwitchBsp(ProcessorNumber, EnableOldBSP);
}
EFI_STATUS EFIAPI EnableDisableAP2(PEI_MP_SERVICES2_PPI*, UINTN ProcessorNumber, BOOLEAN EnableAP,
                                   UINT32* HealthFlag) {
  return MpEnableDisableAp(ProcessorNumber, EnableAP, HealthFlag);
}
EFI_STATUS EFIAPI WhoAmI2(PEI_MP_SERVICES2_PPI*, UINTN* ProcessorNumber) {
  return MpInitWhoAmI(ProcessorNumber);
}
EFI_STATUS EFIAPI StartupAllCPUs2(PEI_MP_SERVICES2_PPI*, EFI_AP_PROCEDURE Procedure,
                                  UINTN TimeoutInMicroSeconds, void* Argument) {
  return MpStartupAllCpus(Procedure, false, false, TimeoutInMicroSeconds, Argument);
}

EFI_STATUS EFIAPI GetNumberOfProcessors(Services, EFI_PEI_MP_SERVICES_PPI*,
                                        UINTN* NumberOfProcessors,
                                        UINTN* NumberOfEnabledProcessors) {
  return GetNumberOfProcessors2(nullptr, NumberOfProcessors, NumberOfEnabledProcessors);
}
EFI_STATUS EFIAPI GetProcessorInfo(Services, EFI_PEI_MP_SERVICES_PPI*, UINTN ProcessorNumber,
                                   EFI_PROCESSOR_INFORMATION* Buffer) {
  return GetProcessorInfo2(nullptr, ProcessorNumber, Buffer);
}
EFI_STATUS EFIAPI StartupAllAPs(Services, EFI_PEI_MP_SERVICES_PPI*, EFI_AP_PROCEDURE Procedure,
                                BOOLEAN SingleThread, UINTN TimeoutInMicroSeconds, void* Argument) {
  return StartupAllAPs2(nullptr, Procedure, SingleThread, TimeoutInMicroSeconds, Argument);
}
EFI_STATUS EFIAPI StartupThisAP(Services, EFI_PEI_MP_SERVICES_PPI*, EFI_AP_PROCEDURE Procedure,
                                UINTN ProcessorNumber, UINTN TimeoutInMicroseconds,
                                void* Argument) {
  return StartupThisAP2(nullptr, Procedure, ProcessorNumber, TimeoutInMicroseconds, Argument);
}
EFI_STATUS EFIAPI SwitchBSP(Services, EFI_PEI_MP_SERVICES_PPI*, UINTN ProcessorNumber,
                            BOOLEAN EnableOldBSP) {
  return SwitchBSP2(nullptr, ProcessorNumber, EnableOldBSP);
}
EFI_STATUS EFIAPI EnableDisableAP(Services, EFI_PEI_MP_SERVICES_PPI*, UINTN ProcessorNumber,
                                  BOOLEAN EnableAP, UINT32* HealthFlag) {
  return EnableDisableAP2(nullptr, ProcessorNumber, EnableAP, HealthFlag);
}
EFI_STATUS EFIAPI WhoAmI(Services, EFI_PEI_MP_SERVICES_PPI*, UINTN* ProcessorNumber) {
  return WhoAmI2(nullptr, ProcessorNumber);
}

PEI_MP_SERVICES2_PPI mMpServices2{
    GetNumberOfProcessors2, GetProcessorInfo2, StartupAllAPs2, StartupThisAP2, SwitchBSP2,
    EnableDisableAP2,       WhoAmI2,           StartupAllCPUs2};
EFI_PEI_MP_SERVICES_PPI mMpServices{GetNumberOfProcessors,
                                    GetProcessorInfo,
                                    StartupAllAPs,
                                    StartupThisAP,
                                    SwitchBSP,
                                    EnableDisableAP,
                                    WhoAmI};

const EFI_PEI_PPI_DESCRIPTOR mMpServicesPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &PEI_MP_SERVICES2_PPI::kGuid, &mMpServices2},
    {kLastPpi, &EFI_PEI_MP_SERVICES_PPI::kGuid, &mMpServices},
};

}  // namespace

EFI_STATUS InstallMpServicesPpis() { return PeiSvcInstallPpi(mMpServicesPpis); }
