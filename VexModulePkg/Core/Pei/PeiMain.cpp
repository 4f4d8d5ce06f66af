#include "PeiMain.h"

#include <Library/ReportStatusCodeLib.h>
#include <Ppi/CoreFvLocation.h>
#include <Ppi/DxeIpl.h>
#include <Ppi/MemoryDiscovered.h>
#include <Ppi/SecHobData.h>
#include <Ppi/TemporaryRam.h>

#include "Dispatcher.h"
#include "FileSystem.h"
#include "HobList.h"
#include "ImageLoader.h"
#include "Migration.h"
#include "PpiDatabase.h"
#include "Security.h"
#include "ServicesTable.h"
#include "VolumeDiscovery.h"
#include "VolumeServices.h"

extern "C" void EFIAPI ModuleEntryPoint(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                        const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  PeiFoundationMain(SecCoreData, PpiList, nullptr);
}

namespace {

constexpr EFI_STATUS_CODE_VALUE kNoDxeIpl = EFI_SOFTWARE_PEI_CORE | 0x1001;

constexpr EFI_PEI_PPI_DESCRIPTOR kMemoryInstalled{
    kLastPpi, &EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI::kGuid, nullptr};

void TakeSecHobs(PEI_FOUNDATION_INSTANCE& Core) {
  const auto* const Ppi = FindPpi<EFI_SEC_HOB_DATA_PPI>(Core);
  EFI_HOB_GENERIC_HEADER* SecHobList = nullptr;
  if (Ppi == nullptr || EFI_ERROR(Ppi->GetHobs(Ppi, &SecHobList))) return;
  ASSERT_SUCCEEDS(PeiInstallSecHobData(Core, SecHobList));
}

const PEI_FOUNDATION_FV_RECORD& VolumeOfFoundation(const PEI_FOUNDATION_INSTANCE& Core) {
  const auto* const Location = FindPpi<EFI_PEI_CORE_FV_LOCATION_PPI>(Core);
  if (Location == nullptr || Location->PeiCoreFvLocation == nullptr) return Core.Fv[0];
  const auto* const Volume = VolumeWithHandle(Core, Location->PeiCoreFvLocation);
  ASSERT_TEXT(Volume != nullptr, "Index < PrivateData->FvCount");
  return Volume != nullptr ? *Volume : Core.Fv[0];
}

// Loads a copy of this image into permanent memory, and gives the copy's main routine.
PEI_FOUNDATION_MAIN ShadowFoundation(PEI_FOUNDATION_INSTANCE& Core) {
  EFI_PEI_FILE_HANDLE File = nullptr;
  ASSERT_SUCCEEDS(PeiFfsFindNextFile(Core.Services(), EFI_FV_FILETYPE_PEI_CORE,
                                     VolumeOfFoundation(Core).FvHandle, &File));
  LoadedModule Copy{};
  ASSERT_SUCCEEDS(LoadModule(Core, File, PeimProgress::RegisteredForShadow, Copy));
  return reinterpret_cast<PEI_FOUNDATION_MAIN>(Copy.EntryPoint + ToAddress(PeiFoundationMain) -
                                               ToAddress(ModuleEntryPoint));
}

void EnterDxeIpl(PEI_FOUNDATION_INSTANCE& Core) {
  ASSERT_TEXT(Core.PeiMemoryInstalled || Core.IsS3Resume(),
              "PrivateData.PeiMemoryInstalled == ((BOOLEAN)(1==1))");
  const auto* const DxeIpl = FindPpi<EFI_DXE_IPL_PPI>(Core);
  if (DxeIpl == nullptr) {
    ASSERT_SUCCEEDS(EFI_NOT_FOUND);
    PeiReportStatusCodeSimple(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kNoDxeIpl);
    return;
  }
  WriteDebugMessage(DEBUG_INFO, "DXE IPL Entry\n");
  ASSERT_SUCCEEDS(DxeIpl->Entry(DxeIpl, Core.Services(), Core.HobList));
}

}  // namespace

void StartInstance(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData,
                   const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  Core = {.Signature = PEI_FOUNDATION_INSTANCE::kSignature, .ServicesTable = kServicesTemplate};
  Core.Publish();
  Core.HobList = CreateHobList(SecCoreData.PeiTemporaryRamBase, SecCoreData.PeiTemporaryRamSize);
  WatchForSecurityPpi(Core);
  InstallFileSystems(Core);
  InitializeVolumes(Core, SecCoreData);
  InstallImageLoader(Core);
  PeiReportStatusCodeSimple(EFI_PROGRESS_CODE, EFI_SOFTWARE_PEI_CORE | EFI_SW_PC_INIT);
  if (PpiList != nullptr) {
    InstallSecPpiList(Core, PpiList);
    TakeSecHobs(Core);
  }
}

void TakeOverInstance(PEI_FOUNDATION_INSTANCE& Core, const PEI_FOUNDATION_INSTANCE& Old) {
  Core = Old;
  Core.ServicesTable = kServicesTemplate;
  Core.ServicesTable.CpuIo = Old.ServicesTable.CpuIo;
  Core.ServicesTable.PciCfg = Old.ServicesTable.PciCfg;
  Core.SwitchStackRequested = false;
  Core.Publish();

  ReinstallFileSystems(Core);
  InstallImageLoader(Core);
  if (const auto* const Done = FindPpi<EFI_PEI_TEMPORARY_RAM_DONE_PPI>(Core)) {
    Done->TemporaryRamDone();
  }
  ASSERT_SUCCEEDS(PeiInstallPpi(Core.Services(), &kMemoryInstalled));
  RunDispatchNotifications(Core);
}

void PeiFoundationMain(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                       const EFI_PEI_PPI_DESCRIPTOR* PpiList,
                       PEI_FOUNDATION_INSTANCE* OldInstance) {
  if (OldInstance != nullptr && OldInstance->ShadowedEntry == nullptr) {
    AdoptPermanentMemory(*OldInstance);
    OldInstance->ShadowedEntry =
        OldInstance->ShadowsModules() ? ShadowFoundation(*OldInstance) : PeiFoundationMain;
    OldInstance->ShadowedEntry(SecCoreData, nullptr, OldInstance);
    ASSERT_UNREACHABLE();
  }

  // A copy, because SEC's record goes with temporary RAM.
  const EFI_SEC_PEI_HAND_OFF HandOff = *SecCoreData;
  PEI_FOUNDATION_INSTANCE Core{};
  if (OldInstance == nullptr) {
    StartInstance(Core, HandOff, PpiList);
  } else {
    TakeOverInstance(Core, *OldInstance);
  }
  DispatchModules(Core, HandOff);
  EnterDxeIpl(Core);
  SpinForever();
}
