// Reserved-memory RAM disks in the NFIT, with the SSDT of the NVDIMM root device beside it.
#include <IndustryStandard/Nfit.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MathLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/AcpiSdt.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Support/ByteReader.h>

#include "MemDisk.h"

namespace {

using SpaRange = EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE;
using Nfit = EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE;

constexpr UINT64 kSsdtOemTableId = MakeSignature("RamDisk ");
constexpr UINT8 kNfitOemId[6] = {'D', 'R', 'A', 'V', 'O', ' '};
constexpr UINT64 kNfitOemTableId = MakeSignature("CORVAT  ");
constexpr UINT32 kNfitOemRevision = 2;
constexpr UINT32 kNfitCreatorId = MakeSignature("    ");
constexpr UINT32 kNfitCreatorRevision = 0x01000013;

EFI_ACPI_TABLE_PROTOCOL* mAcpiTable = nullptr;
EFI_ACPI_SDT_PROTOCOL* mAcpiSdt = nullptr;
bool mSsdtPublished = false;
UINTN mSsdtKey = 0;

// Whether the whole range lies in one reserved descriptor of the memory map.
bool IsInReservedMemory(UINT64 Base, UINT64 Size) {
  UINTN MapSize = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = gBS->GetMemoryMap(&MapSize, nullptr, &Key, &DescriptorSize, &Version);
  ASSERT(Status == EFI_BUFFER_TOO_SMALL);
  PoolPtr<UINT8> Map;
  while (Status == EFI_BUFFER_TOO_SMALL) {
    Map = PoolPtr<UINT8>{static_cast<UINT8*>(AllocPool(MapSize))};
    ASSERT_NOT_NULL(Map.Get());
    if (!Map) return false;
    Status = gBS->GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map.Get()), &Key,
                               &DescriptorSize, &Version);
  }
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) return false;

  for (UINTN Offset = 0; Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    CopyMem(&Descriptor, Map.Get() + Offset, sizeof(Descriptor));
    const UINT64 End = Descriptor.PhysicalStart + Descriptor.NumberOfPages * EFI_PAGE_SIZE;
    if (Descriptor.Type == EfiReservedMemoryType && Descriptor.PhysicalStart <= Base &&
        End >= Base + Size) {
      return true;
    }
  }
  return false;
}

// The installed NFIT, and its key; null if there is none.
EFI_ACPI_SDT_HEADER* FindNfit(UINTN& Key) {
  EFI_ACPI_SDT_HEADER* Table = nullptr;
  EFI_ACPI_TABLE_VERSION Version = 0;
  for (UINTN Index = 0; mAcpiSdt->GetAcpiTable(Index, &Table, &Version, &Key) == EFI_SUCCESS;
       ++Index) {
    if (Table->Signature == kAcpiNfitSignature) return Table;
  }
  return nullptr;
}

// Installs the section of the driver's own file that holds the SSDT.
EFI_STATUS PublishSsdt() {
  EFI_LOADED_IMAGE_PROTOCOL* Image = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid,
                                      reinterpret_cast<void**>(&Image)));
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
  if (Image->DeviceHandle == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Image->DeviceHandle, &EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&Volume)))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Instance = 0;; ++Instance) {
    void* Buffer = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    RETURN_IF_ERROR(Volume->ReadSection(Volume, &kMemDiskDriverGuid, EFI_SECTION_RAW, Instance,
                                        &Buffer, &Size, &Authentication));
    const PoolPtr<UINT8> Section{static_cast<UINT8*>(Buffer)};
    ByteReader Reader{Section.Get(), Size};
    const auto Header = Reader.Read<EFI_ACPI_DESCRIPTION_HEADER>();
    if (!Header || Header->OemTableId != kSsdtOemTableId || Header->Length != Size) continue;
    const EFI_STATUS Status =
        mAcpiTable->InstallAcpiTable(mAcpiTable, Section.Get(), Size, &mSsdtKey);
    ASSERT_EFI_ERROR(Status);
    mSsdtPublished = !EFI_ERROR(Status);
    return Status;
  }
}

void FillSpaRange(UINT8* At, const RAM_DISK_INSTANCE& Disk) {
  const SpaRange Range{.Type = kNfitSpaRangeStructureType,
                       .Length = sizeof(SpaRange),
                       .AddressRangeTypeGuid = Disk.DiskType,
                       .SystemPhysicalAddressRangeBase = Disk.Base,
                       .SystemPhysicalAddressRangeLength = Disk.Size};
  CopyMem(At, &Range, sizeof(Range));
}

void SetChecksum(UINT8* Table, UINTN Length) {
  Table[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = 0;
  Table[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] = ChecksumBytes8(Table, Length);
}

void SetLength(UINT8* Table, UINT32 Length) {
  CopyMem(Table + offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length), &Length, sizeof(Length));
}

// A fresh NFIT with room for one range.
PoolPtr<UINT8> NewNfit() {
  auto Table = PoolPtr<UINT8>::Zeroed(sizeof(Nfit) + sizeof(SpaRange));
  if (!Table) return Table;
  const EFI_ACPI_DESCRIPTION_HEADER Header{.Signature = kAcpiNfitSignature,
                                           .Length = sizeof(Nfit) + sizeof(SpaRange),
                                           .Revision = kAcpiNfitRevision,
                                           .Checksum = 0,
                                           .OemId = {},
                                           .OemTableId = kNfitOemTableId,
                                           .OemRevision = kNfitOemRevision,
                                           .CreatorId = kNfitCreatorId,
                                           .CreatorRevision = kNfitCreatorRevision};
  CopyMem(Table.Get(), &Header, sizeof(Header));
  CopyMem(Table.Get() + offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemId), kNfitOemId,
          sizeof(kNfitOemId));
  return Table;
}

}  // namespace

bool RamDiskCanPublish() { return mAcpiTable != nullptr && mAcpiSdt != nullptr; }

void RamDiskForgetAcpi() { mAcpiTable = nullptr, mAcpiSdt = nullptr; }

void EFIAPI RamDiskAcpiCheck(EFI_EVENT Event, void* /*Context*/) {
  gBS->CloseEvent(Event);
  if (EFI_ERROR(LocateProtocol(mAcpiTable))) {
    WriteDebugMessage(DEBUG_INFO,
                      "RamDiskAcpiCheck: Cannot locate the EFI ACPI Table Protocol, unable to "
                      "publish RAM disks to NFIT.\n");
    mAcpiTable = nullptr;
    return;
  }
  if (EFI_ERROR(LocateProtocol(mAcpiSdt))) {
    WriteDebugMessage(DEBUG_INFO,
                      "RamDiskAcpiCheck: Cannot locate the EFI ACPI Sdt Protocol, unable to "
                      "publish RAM disks to NFIT.\n");
    RamDiskForgetAcpi();
    return;
  }
  for (RAM_DISK_INSTANCE& Disk : mRamDiskList) RamDiskPublishNfit(Disk);
}

EFI_STATUS RamDiskPublishNfit(RAM_DISK_INSTANCE& Disk) {
  if (!IsInReservedMemory(Disk.Base, Disk.Size)) return EFI_NOT_FOUND;
  WriteDebugMessage(DEBUG_INFO,
                    "RamDiskPublishNfit: RAM disk with reserved meomry type, will publish to "
                    "NFIT.\n");
  UINTN OldKey = 0;
  const EFI_ACPI_SDT_HEADER* Old = FindNfit(OldKey);
  PoolPtr<UINT8> Table;
  UINTN RangeOffset = sizeof(Nfit);
  if (Old != nullptr) {
    WriteDebugMessage(DEBUG_INFO,
                      "RamDiskPublishNfit: A NFIT is already exist in the ACPI Table.\n");
    const UINT32 OldLength = Old->Length;
    Table = PoolPtr<UINT8>::Zeroed(OldLength + sizeof(SpaRange));
    if (!Table) return EFI_OUT_OF_RESOURCES;
    CopyMem(Table.Get(), Old, OldLength);
    const EFI_STATUS Status = mAcpiTable->UninstallAcpiTable(mAcpiTable, OldKey);
    ASSERT_EFI_ERROR(Status);
    RETURN_IF_ERROR(Status);
    SetLength(Table.Get(), OldLength + sizeof(SpaRange));
    RangeOffset = OldLength;
  } else {
    RETURN_IF_ERROR(PublishSsdt());
    WriteDebugMessage(DEBUG_INFO,
                      "RamDiskPublishNfit: No NFIT is in the ACPI Table, will create one.\n");
    Table = NewNfit();
    if (!Table) return EFI_OUT_OF_RESOURCES;
  }
  FillSpaRange(Table.Get() + RangeOffset, Disk);
  const UINTN Length = RangeOffset + sizeof(SpaRange);
  SetChecksum(Table.Get(), Length);
  UINTN Key = 0;
  const EFI_STATUS Status = mAcpiTable->InstallAcpiTable(mAcpiTable, Table.Get(), Length, &Key);
  ASSERT_EFI_ERROR(Status);
  RETURN_IF_ERROR(Status);
  Disk.PublishedInNfit = true;
  return EFI_SUCCESS;
}

void RamDiskUnpublishNfit(RAM_DISK_INSTANCE& Disk) {
  if (!RamDiskCanPublish()) return;
  UINTN OldKey = 0;
  const EFI_ACPI_SDT_HEADER* Old = FindNfit(OldKey);
  if (Old == nullptr) return;
  const UINT32 OldLength = Old->Length;
  Disk.PublishedInNfit = false;
  if (OldLength <= sizeof(Nfit) + sizeof(SpaRange)) {
    ASSERT_SUCCEEDS(mAcpiTable->UninstallAcpiTable(mAcpiTable, OldKey));
    if (std::exchange(mSsdtPublished, false)) mAcpiTable->UninstallAcpiTable(mAcpiTable, mSsdtKey);
    return;
  }

  // Structures are copied whole and only while they fit, so a table that another driver rebuilt
  // (and that may lack this disk) keeps to both lengths.
  const UINTN NewLength = OldLength - sizeof(SpaRange);
  auto Table = PoolPtr<UINT8>::Zeroed(NewLength);
  if (!Table) return;
  CopyMem(Table.Get(), Old, sizeof(Nfit));
  ByteReader Reader{reinterpret_cast<const UINT8*>(Old) + sizeof(Nfit), OldLength - sizeof(Nfit)};
  UINTN Written = sizeof(Nfit);
  while (const auto Header = Reader.Peek<EFI_ACPI_NFIT_STRUCTURE_HEADER>()) {
    if (Header->Length < sizeof(*Header)) break;
    const auto Bytes = Reader.ReadBytes(Header->Length);
    if (!Bytes) break;
    if (Header->Type == kNfitSpaRangeStructureType && Header->Length == sizeof(SpaRange)) {
      SpaRange Range;
      CopyMem(&Range, Bytes->data(), sizeof(Range));
      if (Range.SystemPhysicalAddressRangeBase == Disk.Base &&
          Range.SystemPhysicalAddressRangeLength == Disk.Size &&
          Range.AddressRangeTypeGuid == Disk.DiskType) {
        continue;
      }
    }
    if (Written + Bytes->size() > NewLength) break;
    CopyMem(Table.Get() + Written, Bytes->data(), Bytes->size());
    Written += Bytes->size();
  }
  SetLength(Table.Get(), static_cast<UINT32>(NewLength));
  SetChecksum(Table.Get(), NewLength);
  ASSERT_SUCCEEDS(mAcpiTable->UninstallAcpiTable(mAcpiTable, OldKey));
  UINTN Key = 0;
  ASSERT_SUCCEEDS(mAcpiTable->InstallAcpiTable(mAcpiTable, Table.Get(), NewLength, &Key));
}
