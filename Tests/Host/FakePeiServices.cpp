#include "FakePeiServices.h"

#include <algorithm>
#include <cstdlib>

#include <Base/Address.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>

namespace {

constexpr UINTN kHobListCapacity = 1_MiB;
// What a module finds in memory that it did not write: never zeros, which would hide a missing
// initialisation.
constexpr UINT8 kFreshMemory = 0xA5;

FakePeiServices* mCurrent;
std::unique_ptr<FakePeiServices> mStarted;

}  // namespace

FakePeiServices::FakePeiServices() : mHobs(kHobListCapacity, kFreshMemory) {
  static const EFI_PEI_SERVICES kServices{
      .InstallPpi = InstallPpi,
      .ReInstallPpi = ReInstallPpi,
      .LocatePpi = LocatePpi,
      .NotifyPpi = NotifyPpi,
      .GetBootMode = GetBootMode,
      .SetBootMode = SetBootMode,
      .GetHobList = GetHobList,
      .CreateHob = CreateHob,
      .InstallPeiMemory = InstallPeiMemory,
      .AllocatePages = AllocatePages,
      .AllocatePool = AllocatePool,
      .ReportStatusCode = ReportStatusCode,
      .FreePages = FreePages,
  };
  mTable = &kServices;
  mCurrent = this;
  auto* const HandOff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(
      AddHob(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE)));
  *HandOff = {.Header = HandOff->Header, .Version = 9};
  LoadIdtRegister({0, ToAddress(&mIdt[1])});
  SetPeiServicesInIdt(Table());
}

FakePeiServices::~FakePeiServices() {
  if (mCurrent == this) mCurrent = nullptr;
}

FakePeiServices& FakePeiServices::Self() { return *mCurrent; }

// Like the foundation, fills in the header and nothing else.
void* FakePeiServices::AddHob(UINT16 Type, UINT16 Length) {
  const UINTN Size = AlignUp(UINTN{Length}, 8);
  if (mHobsUsed + Size + sizeof(EFI_HOB_GENERIC_HEADER) > mHobs.size()) return nullptr;
  auto* const Hob = AtOffset<EFI_HOB_GENERIC_HEADER>(mHobs.data(), mHobsUsed);
  *Hob = {Type, static_cast<UINT16>(Size), 0};
  mHobsUsed += Size;
  *AtOffset<EFI_HOB_GENERIC_HEADER>(mHobs.data(), mHobsUsed) = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  return Hob;
}

std::vector<const EFI_HOB_GENERIC_HEADER*> FakePeiServices::HobsOfType(UINT16 Type) const {
  std::vector<const EFI_HOB_GENERIC_HEADER*> Found;
  for (UINTN Offset = 0; Offset < mHobsUsed;) {
    const auto* const Hob = AtOffset<const EFI_HOB_GENERIC_HEADER>(mHobs.data(), Offset);
    if (Hob->HobType == Type) Found.push_back(Hob);
    Offset += Hob->HobLength;
  }
  return Found;
}

void FakePeiServices::AddGuidHob(const EFI_GUID& Name, const Bytes& Data) {
  auto* const Hob = static_cast<EFI_HOB_GUID_TYPE*>(AddHob(
      EFI_HOB_GUID_TYPE::kType, static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + Data.size())));
  Hob->Name = Name;
  std::ranges::copy(Data, GuidHobData<UINT8>(Hob));
}

std::vector<Bytes> FakePeiServices::GuidHobs(const EFI_GUID& Name) const {
  std::vector<Bytes> Found;
  for (auto* Hob = FindNextGuidHob(Name, mHobs.data()); Hob != nullptr;
       Hob = FindNextGuidHob(Name, GetHobAfter(Hob))) {
    const auto* const Data = GuidHobData<UINT8>(Hob);
    Found.emplace_back(Data, Data + GuidHobDataSize(Hob));
  }
  return Found;
}

const void* FakePeiServices::FindPpi(const EFI_GUID& Guid) const {
  const auto Found = std::ranges::find(mPpis, Guid, [](auto* Ppi) { return *Ppi->Guid; });
  return Found == mPpis.end() ? nullptr : (*Found)->Ppi;
}

bool FakePeiServices::Has(const EFI_GUID& Guid) const {
  return std::ranges::any_of(mPpis, [&](const auto* Ppi) { return *Ppi->Guid == Guid; });
}

bool FakePeiServices::HasNotification(const EFI_GUID& Guid) const {
  return std::ranges::any_of(
      mNotifications, [&](const Notification& Entry) { return *Entry.Descriptor->Guid == Guid; });
}

void FakePeiServices::Notify(Notification& Entry, const EFI_PEI_PPI_DESCRIPTOR& Ppi) {
  if (*Entry.Descriptor->Guid != *Ppi.Guid || std::ranges::count(Entry.Notified, &Ppi) != 0) return;
  Entry.Notified.push_back(&Ppi);
  Entry.Descriptor->Notify(Table(), Entry.Descriptor, const_cast<void*>(Ppi.Ppi));
}

void FakePeiServices::Install(const EFI_PEI_PPI_DESCRIPTOR& Descriptor) {
  mPpis.push_back(&Descriptor);
  for (UINTN Index = 0; Index < mNotifications.size(); ++Index) {
    if ((mNotifications[Index].Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
      Notify(mNotifications[Index], Descriptor);
    }
  }
}

void FakePeiServices::Install(const EFI_GUID& Guid, const void* Interface) {
  const EFI_GUID& Name = mOwnNames.emplace_back(Guid);
  Install(mOwnDescriptors.emplace_back(kLastPpi, &Name, const_cast<void*>(Interface)));
}

void FakePeiServices::RunDispatchNotifications() {
  for (UINTN Index = 0; Index < mNotifications.size(); ++Index) {
    if ((mNotifications[Index].Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH) == 0) {
      continue;
    }
    for (UINTN Ppi = 0; Ppi < mPpis.size(); ++Ppi) Notify(mNotifications[Index], *mPpis[Ppi]);
  }
}

EFI_STATUS EFIAPI FakePeiServices::InstallPpi(const EFI_PEI_SERVICES**,
                                              const EFI_PEI_PPI_DESCRIPTOR* List) {
  do Self().Install(*List);
  while (((List++)->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) == 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::ReInstallPpi(const EFI_PEI_SERVICES**,
                                                const EFI_PEI_PPI_DESCRIPTOR* Old,
                                                const EFI_PEI_PPI_DESCRIPTOR* New) {
  auto& Ppis = Self().mPpis;
  const auto Found = std::ranges::find(Ppis, Old);
  if (Found == Ppis.end()) return EFI_NOT_FOUND;
  Ppis.erase(Found);
  Self().Install(*New);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::LocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID* Guid,
                                             UINTN Instance,
                                             const EFI_PEI_PPI_DESCRIPTOR** Descriptor,
                                             void** Ppi) {
  for (const EFI_PEI_PPI_DESCRIPTOR* Entry : Self().mPpis) {
    if (*Entry->Guid != *Guid || Instance-- != 0) continue;
    if (Descriptor != nullptr) *Descriptor = Entry;
    if (Ppi != nullptr) *Ppi = const_cast<void*>(Entry->Ppi);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakePeiServices::NotifyPpi(const EFI_PEI_SERVICES**,
                                             const EFI_PEI_NOTIFY_DESCRIPTOR* List) {
  do {
    auto& Entry = Self().mNotifications.emplace_back(Notification{List, {}});
    if ((List->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0) {
      const auto Ppis = Self().mPpis;
      for (const auto* Ppi : Ppis) Self().Notify(Entry, *Ppi);
    }
  } while (((List++)->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) == 0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::GetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE* Mode) {
  *Mode = Self().BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::SetBootMode(const EFI_PEI_SERVICES**, EFI_BOOT_MODE Mode) {
  Self().BootMode = Mode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::GetHobList(const EFI_PEI_SERVICES**, void** List) {
  *List = Self().HobList();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::CreateHob(const EFI_PEI_SERVICES**, UINT16 Type, UINT16 Length,
                                             void** Hob) {
  *Hob = Self().AddHob(Type, Length);
  return *Hob == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::InstallPeiMemory(const EFI_PEI_SERVICES**,
                                                    EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
  if (Self().PeiMemory) return EFI_ALREADY_STARTED;
  Self().PeiMemory = {Base, Length};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::AllocatePages(const EFI_PEI_SERVICES**, EFI_MEMORY_TYPE Type,
                                                 UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory) {
  if (Self().AllocationsLeft == 0) return EFI_OUT_OF_RESOURCES;
  --Self().AllocationsLeft;
  auto* const Block = static_cast<UINT8*>(std::aligned_alloc(EFI_PAGE_SIZE, PagesToSize(Pages)));
  Self().mPages.emplace_back(Block, std::free);
  Self().mPageRanges.emplace_back(ToAddress(Block), PagesToSize(Pages));
  *Memory = ToAddress(Block);
  auto* const Hob = static_cast<EFI_HOB_MEMORY_ALLOCATION*>(
      Self().AddHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION)));
  Hob->AllocDescriptor = {{}, *Memory, PagesToSize(Pages), Type, {}};
  return EFI_SUCCESS;
}

// The host's heap cannot take back part of a block, so freed pages stay with the block until the
// fake goes; what is checked is that they were given out.
EFI_STATUS EFIAPI FakePeiServices::FreePages(const EFI_PEI_SERVICES**, EFI_PHYSICAL_ADDRESS Memory,
                                             UINTN Pages) {
  if (Pages == 0) return EFI_INVALID_PARAMETER;
  const UINT64 Size = PagesToSize(Pages);
  for (const auto& [Base, BlockSize] : Self().mPageRanges) {
    if (Memory >= Base && Memory - Base <= BlockSize && Size <= BlockSize - (Memory - Base)) {
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakePeiServices::AllocatePool(const EFI_PEI_SERVICES**, UINTN Size,
                                                void** Buffer) {
  if (Self().AllocationsLeft == 0) return EFI_OUT_OF_RESOURCES;
  --Self().AllocationsLeft;
  void* const Hob = Self().AddHob(EFI_HOB_TYPE_MEMORY_POOL,
                                  static_cast<UINT16>(sizeof(EFI_HOB_GENERIC_HEADER) + Size));
  *Buffer = Hob == nullptr ? nullptr : AtOffset(Hob, sizeof(EFI_HOB_GENERIC_HEADER));
  return Hob == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiServices::ReportStatusCode(const EFI_PEI_SERVICES**,
                                                    EFI_STATUS_CODE_TYPE Type,
                                                    EFI_STATUS_CODE_VALUE Value, UINT32,
                                                    const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  Self().StatusCodes.push_back({Type, Value});
  return EFI_SUCCESS;
}

FakePeiServices& StartFakePei() {
  mStarted.reset();
  mStarted = std::make_unique<FakePeiServices>();
  return *mStarted;
}

FakePeiServices& Pei() { return *mCurrent; }
