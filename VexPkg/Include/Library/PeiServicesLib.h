// The PEI services, without the table. Each wrapper returns its service's status.
#pragma once

#include <Pi/PeiServices.h>

// The table's pointer lies in the 8 bytes below the IDT, and moves with it.
const EFI_PEI_SERVICES** GetPeiServicesFromIdt();
void SetPeiServicesInIdt(const EFI_PEI_SERVICES** PeiServices);

// CallPeiService<&EFI_PEI_SERVICES::GetBootMode>(&Mode), for services that take the table first.
template <auto kService>
EFI_STATUS CallPeiService(auto... Arguments) {
  const EFI_PEI_SERVICES** const Services = GetPeiServicesFromIdt();
  return ((*Services)->*kService)(Services, Arguments...);
}

EFI_STATUS PeiSvcInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* PpiList);
EFI_STATUS PeiSvcReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                              const EFI_PEI_PPI_DESCRIPTOR* NewPpi);
EFI_STATUS PeiSvcLocatePpi(const EFI_GUID& Guid, UINTN Instance,
                           const EFI_PEI_PPI_DESCRIPTOR** Descriptor, void** Ppi);
EFI_STATUS PeiSvcNotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
EFI_STATUS PeiSvcAllocatePages(EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                               EFI_PHYSICAL_ADDRESS* Memory);
EFI_STATUS PeiSvcFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
EFI_STATUS PeiSvcFindSectionData3(EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE File,
                                  void** Data, UINT32* AuthenticationStatus);
EFI_STATUS PeiSvcFindRawSectionData(EFI_PEI_FILE_HANDLE File, void** Data);

// nullptr on failure.
void* PeiSvcAllocatePool(UINTN Size);

template <typename Ppi>
EFI_STATUS LocatePpi(Ppi*& Interface, UINTN Instance = 0) {
  void* Found = nullptr;
  const EFI_STATUS Status = PeiSvcLocatePpi(Ppi::kGuid, Instance, nullptr, &Found);
  Interface = static_cast<Ppi*>(Found);
  return Status;
}

// Announces a firmware volume with the first or the second version of the volume-information PPI.
// The two parent names are optional. A failure is an assertion.
void PeiSvcInstallFvInfoPpi(bool IsFirstVersion, const EFI_GUID& FvFormat, void* FvInfo,
                            UINT32 FvInfoSize, const EFI_GUID* ParentFvName,
                            const EFI_GUID* ParentFileName, UINT32 AuthenticationStatus);

// The record of either SEC platform-information PPI, in pool. Descriptor is optional.
//   EFI_NOT_FOUND     the PPI is not installed
//   EFI_DEVICE_ERROR  anything else went wrong
EFI_STATUS GetSecPlatformInfoRecord(const EFI_GUID& Guid, const EFI_PEI_PPI_DESCRIPTOR** Descriptor,
                                    void** Record);
