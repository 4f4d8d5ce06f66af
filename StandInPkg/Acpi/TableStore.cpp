// Tables are copied into pages of their own, which the operating system may reclaim; the FACS lies
// in NVS, as it must survive.
#include "TableStore.h"

#include <algorithm>

#include <Base/Address.h>
#include <Library/FixedAnswer.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/ByteReader.h>

constinit TableStore gTableStore;

namespace {

constexpr UINT64 kBelow4GiB = UINT32_MAX;
constexpr UINT8 kRootPointerRevision = 2;
constexpr UINT8 kRsdtRevision = 1;
constexpr UINT8 kXsdtRevision = 1;
constexpr UINTN kFacsAlignment = 64;
constexpr UINTN kFadtDsdtEnd = 44;  // The first revision's pointers.
constexpr UINTN kFadtXFirmwareCtrlEnd = 140;
constexpr UINTN kFadtXDsdtEnd = 148;
constexpr UINT8 kDefaultOemId[6] = {'C', 'O', 'R', 'V', 'A', 'T'};
constexpr UINT64 kDefaultOemTableId = MakeSignature("CORVAT  ");

// The header fields that every table has, the FACS included.
struct TableIdentity {
  UINT32 Signature;
  UINT32 Length;
};

bool IsListed(UINT32 Signature) {
  return Signature != kAcpiFacsSignature && Signature != kAcpiDsdtSignature;
}

EFI_STATUS AllocateBelow4GiB(EFI_MEMORY_TYPE Type, UINTN Size, UINTN& Pages, void*& Buffer) {
  Pages = SizeToPages(Size);
  EFI_PHYSICAL_ADDRESS Address = kBelow4GiB;
  RETURN_IF_ERROR(gBS->AllocatePages(AllocateMaxAddress, Type, Pages, &Address));
  Buffer = ToPointer<void>(Address);
  ZeroMem(Buffer, PagesToSize(Pages));
  return EFI_SUCCESS;
}

void SetChecksum(EFI_ACPI_DESCRIPTION_HEADER& Table) {
  Table.Checksum = 0;
  Table.Checksum = AcpiChecksum(&Table, Table.Length);
}

EFI_STATUS EFIAPI AddTable(EFI_ACPI_TABLE_PROTOCOL*, const void* Table, UINTN Size, UINTN* Key) {
  return gTableStore.Add(Table, Size, Key);
}

EFI_STATUS EFIAPI RemoveTable(EFI_ACPI_TABLE_PROTOCOL*, UINTN Key) {
  return gTableStore.Remove(Key);
}

EFI_STATUS EFIAPI GetTable(UINTN Index, EFI_ACPI_SDT_HEADER** Table,
                           EFI_ACPI_TABLE_VERSION* Version, UINTN* Key) {
  return gTableStore.Get(Index, Table, Version, Key);
}

EFI_STATUS EFIAPI RegisterNotify(BOOLEAN IsRegistering, EFI_ACPI_NOTIFICATION_FN Function) {
  return gTableStore.Register(IsRegistering, Function);
}

}  // namespace

UINT8 AcpiChecksum(const void* Bytes, UINTN Size) {
  UINT8 Sum = 0;
  for (const UINT8 Byte : AsBytes(Bytes, Size)) Sum += Byte;
  return static_cast<UINT8>(-Sum);
}

EFI_STATUS TableStore::Install() {
  TableProtocol = {AddTable, RemoveTable};
  SdtProtocol = {kVersions,
                 GetTable,
                 RegisterNotify,
                 kAnswer<EFI_UNSUPPORTED>,
                 kAnswer<EFI_UNSUPPORTED>,
                 kAnswer<EFI_UNSUPPORTED>,
                 kAnswer<EFI_UNSUPPORTED>,
                 kAnswer<EFI_UNSUPPORTED>,
                 kAnswer<EFI_UNSUPPORTED>,
                 kAnswer<EFI_UNSUPPORTED>};
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_ACPI_TABLE_PROTOCOL::kGuid,
                                                &TableProtocol, &EFI_ACPI_SDT_PROTOCOL::kGuid,
                                                &SdtProtocol, nullptr);
}

const TableStore::Entry* TableStore::Find(UINT32 Signature) const {
  const auto* Found = std::ranges::find(mTables, Signature,
                                        [](const Entry& Each) { return Each.Table->Signature; });
  return Found != mTables.end() ? Found : nullptr;
}

EFI_STATUS TableStore::Add(const void* Table, UINTN Size, UINTN* Key) {
  if (Table == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  const auto Identity = ByteReader{Table, Size}.Read<TableIdentity>();
  if (!Identity || Identity->Length != Size) return EFI_INVALID_PARAMETER;
  const UINT32 Signature = Identity->Signature;
  const bool IsFacs = Signature == kAcpiFacsSignature;
  if ((!IsFacs && Size < sizeof(EFI_ACPI_DESCRIPTION_HEADER)) ||
      (IsFacs && Size < sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE)) ||
      Signature == kAcpiRsdtSignature || Signature == kAcpiXsdtSignature) {
    return EFI_INVALID_PARAMETER;
  }
  const bool IsUnique =
      IsFacs || Signature == kAcpiFadtSignature || Signature == kAcpiDsdtSignature;
  if (IsUnique && Find(Signature) != nullptr) return EFI_ACCESS_DENIED;
  if (Signature == kAcpiFadtSignature && Size < kFadtDsdtEnd) return EFI_INVALID_PARAMETER;

  RETURN_IF_ERROR(mTables.Reserve(mTables.size() + 1));
  Entry Added{nullptr, 0, mNextKey};
  void* Copy;
  // The FACS wants 64-byte alignment, which pages have.
  static_assert(EFI_PAGE_SIZE % kFacsAlignment == 0);
  RETURN_IF_ERROR(
      AllocateBelow4GiB(IsFacs ? EfiACPIMemoryNVS : EfiACPIReclaimMemory, Size, Added.Pages, Copy));
  CopyMem(Copy, Table, Size);
  Added.Table = static_cast<EFI_ACPI_DESCRIPTION_HEADER*>(Copy);
  if (!IsFacs) SetChecksum(*Added.Table);
  mTables.Append(Added);
  ++mNextKey;

  LinkFadt();
  const EFI_STATUS Status = Publish();
  if (EFI_ERROR(Status)) {
    Remove(Added.Key);
    return Status;
  }
  *Key = Added.Key;
  for (const EFI_ACPI_NOTIFICATION_FN Notify : mNotifications)
    Notify(Added.Table, kVersions, Added.Key);
  return EFI_SUCCESS;
}

EFI_STATUS TableStore::Remove(UINTN Key) {
  const auto* Found = std::ranges::find(mTables, Key, [](const Entry& Each) { return Each.Key; });
  if (Found == mTables.end()) return EFI_NOT_FOUND;
  const Entry Removed = *Found;
  mTables.Erase(Found - mTables.begin());
  LinkFadt();
  const EFI_STATUS Status = Publish();
  gBS->FreePages(ToAddress(Removed.Table), Removed.Pages);
  return Status;
}

EFI_STATUS TableStore::Get(UINTN Index, EFI_ACPI_SDT_HEADER** Table,
                           EFI_ACPI_TABLE_VERSION* Version, UINTN* Key) {
  if (Table == nullptr || Version == nullptr || Key == nullptr) return EFI_INVALID_PARAMETER;
  if (Index >= mTables.size()) return EFI_NOT_FOUND;
  *Table = mTables[Index].Table;
  *Version = kVersions;
  *Key = mTables[Index].Key;
  return EFI_SUCCESS;
}

EFI_STATUS TableStore::Register(bool IsRegistering, EFI_ACPI_NOTIFICATION_FN Function) {
  if (Function == nullptr) return EFI_INVALID_PARAMETER;
  const auto* Found = std::ranges::find(mNotifications, Function);
  if (IsRegistering) return mNotifications.Append(Function);
  if (Found == mNotifications.end()) return EFI_INVALID_PARAMETER;
  mNotifications.Erase(Found - mNotifications.begin());
  return EFI_SUCCESS;
}

// The FADT's 32-bit FACS pointer alone, as the 64-bit one would have to match it; both DSDT
// pointers.
void TableStore::LinkFadt() {
  const Entry* const Fadt = Find(kAcpiFadtSignature);
  if (Fadt == nullptr) return;
  auto& Fields = *reinterpret_cast<EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(Fadt->Table);
  const Entry* const Facs = Find(kAcpiFacsSignature);
  const Entry* const Dsdt = Find(kAcpiDsdtSignature);
  const UINT64 FacsAddress = Facs != nullptr ? ToAddress(Facs->Table) : 0;
  const UINT64 DsdtAddress = Dsdt != nullptr ? ToAddress(Dsdt->Table) : 0;
  Fields.FirmwareCtrl = static_cast<UINT32>(FacsAddress);
  Fields.Dsdt = static_cast<UINT32>(DsdtAddress);
  if (Fields.Header.Length >= kFadtXFirmwareCtrlEnd) Fields.XFirmwareCtrl = 0;
  if (Fields.Header.Length >= kFadtXDsdtEnd) Fields.XDsdt = DsdtAddress;
  SetChecksum(Fields.Header);
}

namespace {

// The root tables carry the platform's names, which are those of the FADT.
EFI_ACPI_DESCRIPTION_HEADER RootTableHeader(const EFI_ACPI_DESCRIPTION_HEADER* Fadt) {
  EFI_ACPI_DESCRIPTION_HEADER Header{.Revision = kRsdtRevision, .OemTableId = kDefaultOemTableId};
  std::ranges::copy(kDefaultOemId, Header.OemId);
  if (Fadt != nullptr) {
    std::ranges::copy(Fadt->OemId, Header.OemId);
    Header.OemTableId = Fadt->OemTableId;
    Header.OemRevision = Fadt->OemRevision;
    Header.CreatorId = Fadt->CreatorId;
    Header.CreatorRevision = Fadt->CreatorRevision;
  }
  return Header;
}

void FillRootPointer(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER& Root,
                     const EFI_ACPI_DESCRIPTION_HEADER& Rsdt,
                     const EFI_ACPI_DESCRIPTION_HEADER& Xsdt) {
  Root = {.Signature = kAcpiRootPointerSignature,
          .Revision = kRootPointerRevision,
          .RsdtAddress = static_cast<UINT32>(ToAddress(&Rsdt)),
          .Length = sizeof Root,
          .XsdtAddress = ToAddress(&Xsdt)};
  std::ranges::copy(Rsdt.OemId, Root.OemId);
  Root.Checksum = AcpiChecksum(&Root, offsetof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER, Length));
  Root.ExtendedChecksum = AcpiChecksum(&Root, sizeof Root);
}

}  // namespace

EFI_STATUS TableStore::Publish() {
  const UINTN Count = std::ranges::count_if(
      mTables, [](const Entry& Each) { return IsListed(Each.Table->Signature); });
  const UINTN RootSize = AlignUp(sizeof(EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER), 16);
  const UINTN RsdtSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER) + Count * sizeof(UINT32);
  const UINTN XsdtSize = sizeof(EFI_ACPI_DESCRIPTION_HEADER) + Count * sizeof(UINT64);
  UINTN Pages;
  void* Block;
  RETURN_IF_ERROR(AllocateBelow4GiB(EfiACPIReclaimMemory,
                                    RootSize + AlignUp(RsdtSize, 8) + XsdtSize, Pages, Block));
  auto* const Root = static_cast<EFI_ACPI_ROOT_SYSTEM_DESCRIPTION_POINTER*>(Block);
  auto* const Rsdt = AtOffset<EFI_ACPI_DESCRIPTION_HEADER>(Block, RootSize);
  auto* const Xsdt = AtOffset<EFI_ACPI_DESCRIPTION_HEADER>(Block, RootSize + AlignUp(RsdtSize, 8));

  const Entry* const Fadt = Find(kAcpiFadtSignature);
  const EFI_ACPI_DESCRIPTION_HEADER Header =
      RootTableHeader(Fadt != nullptr ? Fadt->Table : nullptr);
  *Rsdt = Header;
  Rsdt->Signature = kAcpiRsdtSignature;
  Rsdt->Length = static_cast<UINT32>(RsdtSize);
  *Xsdt = Header;
  Xsdt->Signature = kAcpiXsdtSignature;
  Xsdt->Length = static_cast<UINT32>(XsdtSize);
  Xsdt->Revision = kXsdtRevision;
  UINTN Index = 0;
  for (const Entry& Each : mTables) {
    if (!IsListed(Each.Table->Signature)) continue;
    WriteUnaligned<UINT32>(AtOffset(Rsdt + 1, Index * sizeof(UINT32)),
                           static_cast<UINT32>(ToAddress(Each.Table)));
    WriteUnaligned<UINT64>(AtOffset(Xsdt + 1, Index * sizeof(UINT64)), ToAddress(Each.Table));
    ++Index;
  }
  SetChecksum(*Rsdt);
  SetChecksum(*Xsdt);

  FillRootPointer(*Root, *Rsdt, *Xsdt);

  if (const EFI_STATUS Status = gBS->InstallConfigurationTable(&kAcpi20TableGuid, Root);
      EFI_ERROR(Status)) {
    gBS->FreePages(ToAddress(Block), Pages);
    return Status;
  }
  if (mRoot != nullptr) gBS->FreePages(ToAddress(mRoot), mRootPages);
  mRoot = Root;
  mRootPages = Pages;
  return EFI_SUCCESS;
}
