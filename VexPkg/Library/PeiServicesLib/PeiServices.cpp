#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Support/PoolPtr.h>

namespace {

using Table = EFI_PEI_SERVICES;

const Table**& SlotBelowIdt() { return ToPointer<const Table**>(StoreIdtRegister().Base)[-1]; }

const EFI_GUID* CopyName(const EFI_GUID* Name, const CHAR8* Assertion) {
  if (Name == nullptr) return nullptr;
  const EFI_GUID* const Copy = MakePool<EFI_GUID>(*Name).Release();
  ASSERT_TEXT(Copy != nullptr, Assertion);
  return Copy;
}

template <typename Ppi>
void InstallCopy(const Ppi& Interface) {
  const Ppi* const FvInfoPpi = MakePool<Ppi>(Interface).Release();
  ASSERT_NOT_NULL(FvInfoPpi);
  const auto* const FvInfoPpiDescriptor =
      MakePool<EFI_PEI_PPI_DESCRIPTOR>(kLastPpi, &Ppi::kGuid, FvInfoPpi).Release();
  ASSERT_NOT_NULL(FvInfoPpiDescriptor);
  ASSERT_SUCCEEDS(PeiSvcInstallPpi(FvInfoPpiDescriptor));
}

}  // namespace

const EFI_PEI_SERVICES** GetPeiServicesFromIdt() {
  const Table** const PeiServices = SlotBelowIdt();
  ASSERT_NOT_NULL(PeiServices);
  return PeiServices;
}

void SetPeiServicesInIdt(const EFI_PEI_SERVICES** PeiServices) { SlotBelowIdt() = PeiServices; }

EFI_STATUS PeiSvcInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList) {
  return CallPeiService<&Table::InstallPpi>(PpiList);
}

EFI_STATUS PeiSvcReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                              const EFI_PEI_PPI_DESCRIPTOR* NewPpi) {
  return CallPeiService<&Table::ReInstallPpi>(OldPpi, NewPpi);
}

EFI_STATUS PeiSvcLocatePpi(const EFI_GUID& Guid, UINTN Instance,
                           const EFI_PEI_PPI_DESCRIPTOR** Descriptor, void** Ppi) {
  return CallPeiService<&Table::LocatePpi>(&Guid, Instance, Descriptor, Ppi);
}

EFI_STATUS PeiSvcNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList) {
  return CallPeiService<&Table::NotifyPpi>(NotifyList);
}

EFI_STATUS PeiSvcAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                               EFI_PHYSICAL_ADDRESS* Memory) {
  return CallPeiService<&Table::AllocatePages>(MemoryType, Pages, Memory);
}

EFI_STATUS PeiSvcFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return CallPeiService<&Table::FreePages>(Memory, Pages);
}

EFI_STATUS PeiSvcFindSectionData3(EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE File,
                                  void** Data, UINT32* AuthenticationStatus) {
  return CallPeiService<&Table::FindSectionData3>(SectionType, UINTN{0}, File, Data,
                                                  AuthenticationStatus);
}

EFI_STATUS PeiSvcFindRawSectionData(EFI_PEI_FILE_HANDLE File, void** Data) {
  return CallPeiService<&Table::FfsFindSectionData>(EFI_SECTION_RAW, File, Data);
}

void* PeiSvcAllocatePool(UINTN Size) {
  void* Buffer = nullptr;
  return EFI_ERROR(CallPeiService<&Table::AllocatePool>(Size, &Buffer)) ? nullptr : Buffer;
}

void PeiSvcInstallFvInfoPpi(bool IsFirstVersion, const EFI_GUID& FvFormat, void* FvInfo,
                            UINT32 FvInfoSize, const EFI_GUID* ParentFvName,
                            const EFI_GUID* ParentFileName, UINT32 AuthenticationStatus) {
  const EFI_GUID* const FvName = CopyName(ParentFvName, "ParentFvNameValue != ((void *) 0)");
  const EFI_GUID* const FileName = CopyName(ParentFileName, "ParentFileNameValue != ((void *) 0)");
  if (IsFirstVersion) {
    InstallCopy(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI{FvFormat, FvInfo, FvInfoSize, FvName, FileName});
  } else {
    InstallCopy(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI{FvFormat, FvInfo, FvInfoSize, FvName, FileName,
                                                  AuthenticationStatus});
  }
}

EFI_STATUS GetSecPlatformInfoRecord(const EFI_GUID& Guid, const EFI_PEI_PPI_DESCRIPTOR** Descriptor,
                                    void** Record) {
  // The one member of either PPI.
  using Query = EFI_STATUS(EFIAPI*)(const Table** PeiServices, UINT64* Size, void* Record);
  void* Ppi = nullptr;
  const EFI_STATUS Status = PeiSvcLocatePpi(Guid, 0, Descriptor, &Ppi);
  if (EFI_ERROR(Status)) return Status == EFI_NOT_FOUND ? Status : EFI_DEVICE_ERROR;

  const Query Ask = *static_cast<const Query*>(Ppi);
  UINT64 Size = 0;
  if (Ask(GetPeiServicesFromIdt(), &Size, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_DEVICE_ERROR;
  void* const Buffer = PeiSvcAllocatePool(Size);
  if (Buffer == nullptr || EFI_ERROR(Ask(GetPeiServicesFromIdt(), &Size, Buffer)))
    return EFI_DEVICE_ERROR;
  *Record = Buffer;
  return EFI_SUCCESS;
}
