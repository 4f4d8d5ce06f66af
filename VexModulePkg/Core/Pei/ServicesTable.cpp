// The services table, with the members that only forward to a PPI or hold the place of one.
#include "ServicesTable.h"

#include <Library/MemoryLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Ppi/CpuIo.h>
#include <Ppi/PciCfg.h>
#include <Ppi/Reset.h>
#include <Ppi/StatusCode.h>

#include "Dispatcher.h"
#include "HobList.h"
#include "Memory.h"
#include "PpiDatabase.h"
#include "VolumeServices.h"

namespace {

constexpr EFI_STATUS_CODE_VALUE kNoResetPpi = EFI_SOFTWARE_PEI_CORE | 0x1000;

// Each takes the signature of the member that it is assigned to.
template <typename... Arguments>
EFI_STATUS EFIAPI NotYet(Arguments...) {
  return EFI_NOT_AVAILABLE_YET;
}
template <typename Result, typename... Arguments>
Result EFIAPI Nothing(Arguments...) {
  return Result();
}

constexpr EFI_PEI_CPU_IO_PPI kDefaultCpuIo{
    .Mem = {NotYet, NotYet},
    .Io = {NotYet, NotYet},
    .IoRead8 = Nothing,
    .IoRead16 = Nothing,
    .IoRead32 = Nothing,
    .IoRead64 = Nothing,
    .IoWrite8 = Nothing,
    .IoWrite16 = Nothing,
    .IoWrite32 = Nothing,
    .IoWrite64 = Nothing,
    .MemRead8 = Nothing,
    .MemRead16 = Nothing,
    .MemRead32 = Nothing,
    .MemRead64 = Nothing,
    .MemWrite8 = Nothing,
    .MemWrite16 = Nothing,
    .MemWrite32 = Nothing,
    .MemWrite64 = Nothing,
};

constexpr EFI_PEI_PCI_CFG2_PPI kDefaultPciCfg{
    .Read = NotYet, .Write = NotYet, .Modify = NotYet, .Segment = 0};

void EFIAPI PeiCopyMem(void* Destination, const void* Source, UINTN Length) {
  CopyMem(Destination, Source, Length);
}

void EFIAPI PeiSetMem(void* Buffer, UINTN Size, UINT8 Value) { SetMem(Buffer, Size, Value); }

EFI_STATUS EFIAPI PeiReportStatusCode(const EFI_PEI_SERVICES** PeiServices,
                                      EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                      UINT32 Instance, const EFI_GUID* CallerId,
                                      const EFI_STATUS_CODE_DATA* Data) {
  const auto* const Ppi = FindPpi<EFI_PEI_PROGRESS_CODE_PPI>(InstanceOf(PeiServices));
  if (Ppi == nullptr) return EFI_NOT_AVAILABLE_YET;
  return Ppi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

void ReportMissingResetPpi() {
  PeiReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MINOR, kNoResetPpi);
}

void EFIAPI PeiResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                            const void* ResetData) {
  if (const auto* const Ppi = FindPpi<EFI_PEI_RESET2_PPI>(CurrentInstance())) {
    Ppi->ResetSystem(ResetType, ResetStatus, DataSize, ResetData);
  } else {
    ReportMissingResetPpi();
  }
}

EFI_STATUS EFIAPI PeiResetSystem(const EFI_PEI_SERVICES** PeiServices) {
  PeiResetSystem2(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  if (const auto* const Ppi = FindPpi<EFI_PEI_RESET_PPI>(InstanceOf(PeiServices))) {
    return Ppi->ResetSystem(PeiServices);
  }
  ReportMissingResetPpi();
  return EFI_NOT_AVAILABLE_YET;
}

}  // namespace

constinit const EFI_PEI_SERVICES kServicesTemplate{
    .Hdr = {.Signature = PEI_SERVICES_SIGNATURE,
            .Revision = PEI_SERVICES_REVISION,
            .HeaderSize = sizeof(EFI_PEI_SERVICES)},
    .InstallPpi = PeiInstallPpi,
    .ReInstallPpi = PeiReInstallPpi,
    .LocatePpi = PeiLocatePpi,
    .NotifyPpi = PeiNotifyPpi,
    .GetBootMode = PeiGetBootMode,
    .SetBootMode = PeiSetBootMode,
    .GetHobList = PeiGetHobList,
    .CreateHob = PeiCreateHob,
    .FfsFindNextVolume = PeiFfsFindNextVolume,
    .FfsFindNextFile = PeiFfsFindNextFile,
    .FfsFindSectionData = PeiFfsFindSectionData,
    .InstallPeiMemory = PeiInstallPeiMemory,
    .AllocatePages = PeiAllocatePages,
    .AllocatePool = PeiAllocatePool,
    .CopyMem = PeiCopyMem,
    .SetMem = PeiSetMem,
    .ReportStatusCode = PeiReportStatusCode,
    .ResetSystem = PeiResetSystem,
    .CpuIo = &kDefaultCpuIo,
    .PciCfg = &kDefaultPciCfg,
    .FfsFindFileByName = PeiFfsFindFileByName,
    .FfsGetFileInfo = PeiFfsGetFileInfo,
    .FfsGetVolumeInfo = PeiFfsGetVolumeInfo,
    .RegisterForShadow = PeiRegisterForShadow,
    .FindSectionData3 = PeiFindSectionData3,
    .FfsGetFileInfo2 = PeiFfsGetFileInfo2,
    .ResetSystem2 = PeiResetSystem2,
    .FreePages = PeiFreePages,
};
