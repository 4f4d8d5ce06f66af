// ConfigDbPei's entry, and its hand-over to DXE.
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/PcdMemberTables.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/EndOfPei.h>
#include <Ppi/Pcd.h>

#include "Service.h"

namespace {

using Tables = PcdMemberTables<PeiPcd>;

// DXE can still choose a SKU if PEI has not, and needs the PEI image's records for that.
EFI_STATUS EFIAPI PcdOnEndOfPei(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*, void*) {
  EFI_BOOT_MODE BootMode{};
  ASSERT_SUCCEEDS(CallPeiService<&EFI_PEI_SERVICES::GetBootMode>(&BootMode));
  if (BootMode != BOOT_ON_S3_RESUME && PeiPcd::GetSku() == 0) {
    const ByteSpan Image = FindOwnImage();
    CreateGuidHobWithData(kPcdDatabaseHobGuid, Image.data(), Image.size());
  }
  return EFI_SUCCESS;
}

constexpr EFI_PEI_PPI_DESCRIPTOR kPcdPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &PCD_PPI::kGuid, &Tables::kServices},
    {kLastPpi, &EFI_PEI_PCD_PPI::kGuid, &Tables::kPiServices},
};
constexpr EFI_PEI_PPI_DESCRIPTOR kInfoPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, &GET_PCD_INFO_PPI::kGuid, &Tables::kInfoServices},
    {kLastPpi, &EFI_GET_PCD_INFO_PPI::kGuid, &Tables::kPiInfoServices},
};
constexpr EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiNotify{
    kLastCallbackNotify, &EFI_PEI_END_OF_PEI_PHASE_PPI::kGuid, PcdOnEndOfPei};

ByteSpan ImageIn(EFI_PEI_FILE_HANDLE FileHandle) {
  ASSERT_NOT_NULL(FileHandle);
  void* PeiPcdDbBinary = nullptr;
  ASSERT_SUCCEEDS(PeiSvcFindRawSectionData(FileHandle, &PeiPcdDbBinary));
  ASSERT_NOT_NULL(PeiPcdDbBinary);
  return AsBytes(PeiPcdDbBinary, PcdDatabase::CheckedHeader(PeiPcdDbBinary).FullLength);
}

void BuildDatabaseHobs(const void* Image) {
  const PCD_DATABASE_HEADER Header = PcdDatabase::CheckedHeader(Image);
  PcdDatabase::Instantiate(Image,
                           CreateGuidHob(kPcdDatabaseHobGuid, PcdDatabase::LiveSize(Header)));
  const UINTN SlotsSize = Header.LocalTokenCount * sizeof(PCD_CALLBACK_SLOTS);
  ZeroMem(CreateGuidHob(gImageFileGuid, SlotsSize), SlotsSize);
}

}  // namespace

ByteSpan FindOwnImage() {
  for (UINTN Instance = 0;; ++Instance) {
    EFI_PEI_FV_HANDLE Volume = nullptr;
    const EFI_STATUS Status =
        CallPeiService<&EFI_PEI_SERVICES::FfsFindNextVolume>(Instance, &Volume);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) return {};

    EFI_PEI_FILE_HANDLE File = nullptr;
    if (!EFI_ERROR((*GetPeiServicesFromIdt())->FfsFindFileByName(&gImageFileGuid, Volume, &File))) {
      return ImageIn(File);
    }
  }
}

EFI_STATUS ConfigDbPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES**) {
  BuildDatabaseHobs(ImageIn(FileHandle).data());
  ASSERT_SUCCEEDS(PeiSvcInstallPpi(kPcdPpis));
  ASSERT_SUCCEEDS(PeiSvcInstallPpi(kInfoPpis));
  ASSERT_SUCCEEDS(PeiSvcNotifyPpi(&kEndOfPeiNotify));

  const EFI_STATUS Status = PeiPcd::CallbackOnSet(&gEfiVexModulePkgTokenSpaceGuid,
                                                  PcdNvStoreDefaultId, NvStoreDefaultIdOnSet);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

PEI_MODULE_ENTRY(ConfigDbPeiImageEntry)
