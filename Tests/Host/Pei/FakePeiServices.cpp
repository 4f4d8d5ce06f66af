// The services of <Host/PeiTest.h>.
#include <algorithm>
#include <memory>

#include <Host/PeiTest.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/PeiServicesLib.h>

namespace {

using Services = const EFI_PEI_SERVICES**;

std::unique_ptr<FakePei> mPei;
UINT64 mIdt[2];

template <typename T>
EFI_STATUS Give(T* Out, T Value) {
  *Out = Value;
  return EFI_SUCCESS;
}

void Notify(const EFI_PEI_PPI_DESCRIPTOR& Installed) {
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* Notification : mPei->Notifications) {
    if (*Notification->Guid == *Installed.Guid) {
      Notification->Notify(mPei->Services(), Notification, const_cast<void*>(Installed.Ppi));
    }
  }
}

EFI_STATUS EFIAPI InstallPpi(Services, const EFI_PEI_PPI_DESCRIPTOR* List) {
  for (;; ++List) {
    mPei->Ppis.push_back(*List);
    Notify(*List);
    if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI LocatePpi(Services, const EFI_GUID* Guid, UINTN Instance,
                            const EFI_PEI_PPI_DESCRIPTOR** Descriptor, void** Ppi) {
  for (const EFI_PEI_PPI_DESCRIPTOR& Entry : mPei->Ppis) {
    if (*Entry.Guid != *Guid || Instance-- != 0) continue;
    if (Descriptor != nullptr) *Descriptor = &Entry;
    return Give(Ppi, const_cast<void*>(Entry.Ppi));
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI NotifyPpi(Services, const EFI_PEI_NOTIFY_DESCRIPTOR* List) {
  for (;; ++List) {
    mPei->Notifications.push_back(List);
    if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI GetBootMode(Services, EFI_BOOT_MODE* Mode) { return Give(Mode, mPei->BootMode); }

EFI_STATUS EFIAPI GetHobList(Services, void** List) { return Give(List, mPei->Hobs.List()); }

EFI_STATUS EFIAPI CreateHob(Services, UINT16 Type, UINT16 Length, void** Hob) {
  return Give(Hob, mPei->Hobs.Add(Type, Length));
}

EFI_STATUS EFIAPI AllocatePool(Services, UINTN Size, void** Buffer) {
  void* const Hob = mPei->Hobs.Add(EFI_HOB_TYPE_MEMORY_POOL, sizeof(EFI_HOB_GENERIC_HEADER) + Size);
  return Give(Buffer, static_cast<void*>(AtOffset(Hob, sizeof(EFI_HOB_GENERIC_HEADER))));
}

EFI_STATUS EFIAPI ReportStatusCode(Services, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32, const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  mPei->StatusCodes.push_back({Type, Value});
  return EFI_SUCCESS;
}

constexpr EFI_PEI_SERVICES kTable{.InstallPpi = InstallPpi,
                                  .LocatePpi = LocatePpi,
                                  .NotifyPpi = NotifyPpi,
                                  .GetBootMode = GetBootMode,
                                  .GetHobList = GetHobList,
                                  .CreateHob = CreateHob,
                                  .AllocatePool = AllocatePool,
                                  .ReportStatusCode = ReportStatusCode};
const EFI_PEI_SERVICES* mTable = &kTable;

}  // namespace

const EFI_PEI_SERVICES** FakePei::Services() { return &mTable; }

bool FakePei::Has(const EFI_GUID& Guid) const {
  return std::ranges::any_of(Ppis,
                             [&](const auto& Descriptor) { return *Descriptor.Guid == Guid; });
}

void FakePei::Install(const EFI_GUID& Guid, const void* Interface) {
  const EFI_GUID& Name = mInstalledNames.emplace_back(Guid);
  const EFI_PEI_PPI_DESCRIPTOR Descriptor{kLastPpi, &Name, const_cast<void*>(Interface)};
  InstallPpi(Services(), &Descriptor);
}

std::vector<Bytes> FakePei::GuidHobs(const EFI_GUID& Name) {
  std::vector<Bytes> Found;
  for (auto* Hob = FindNextGuidHob(Name, Hobs.List()); Hob != nullptr;
       Hob = FindNextGuidHob(Name, GetHobAfter(Hob))) {
    const auto* const Data = GuidHobData<UINT8>(Hob);
    Found.emplace_back(Data, Data + GuidHobDataSize(Hob));
  }
  return Found;
}

FakePei& StartFakePei() {
  mPei = std::make_unique<FakePei>();
  LoadIdtRegister({0, ToAddress(&mIdt[1])});
  SetPeiServicesInIdt(mPei->Services());
  return *mPei;
}

FakePei& Pei() { return *mPei; }
