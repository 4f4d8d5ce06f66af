#include "MemoryAttributes.h"

#include <Guid/EventGroup.h>
#include <Guid/MemoryAttributesTable.h>
#include <IndustryStandard/PeImage.h>
#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/ByteReader.h>
#include <Support/PoolVector.h>
#include <Support/TplGuard.h>

#include "Image.h"
#include "MemoryMap.h"

namespace DxeCore {
namespace {

using Entries = PoolVector<EFI_MEMORY_DESCRIPTOR>;

constinit EFI_MEMORY_ATTRIBUTES_TABLE* mTable = nullptr;

EFI_STATUS Add(Entries& Table, EFI_MEMORY_TYPE Type, UINT64 Start, UINT64 End, UINT64 Protection) {
  if (End <= Start) return EFI_SUCCESS;
  return Table.Append({Type, Start, 0, SizeToPages(End - Start), EFI_MEMORY_RUNTIME | Protection});
}

// The image's headers and sections, if they lie on whole pages; otherwise nothing is split.
EFI_STATUS AddImage(Entries& Table, UINT64 Base, UINT64 RangeEnd, UINT64& End) {
  const ByteReader Headers{ToPointer(Base), RangeEnd - Base};
  const auto Dos = Headers.ReadAt<EFI_IMAGE_DOS_HEADER>(0);
  const auto Nt = Dos ? Headers.ReadAt<EFI_IMAGE_NT_HEADERS64>(Dos->e_lfanew) : std::nullopt;
  End = Base;
  if (!Nt || Nt->OptionalHeader.SectionAlignment % EFI_PAGE_SIZE != 0 ||
      Nt->OptionalHeader.SizeOfImage > RangeEnd - Base) {
    return EFI_SUCCESS;
  }
  const UINTN SectionTable = Dos->e_lfanew + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader) +
                             Nt->FileHeader.SizeOfOptionalHeader;
  UINT64 Next = Base;
  PoolVector<EFI_MEMORY_DESCRIPTOR> Pieces;
  for (UINTN Index = 0; Index < Nt->FileHeader.NumberOfSections; ++Index) {
    const auto Section = Headers.ReadAt<EFI_IMAGE_SECTION_HEADER>(
        SectionTable + Index * sizeof(EFI_IMAGE_SECTION_HEADER));
    if (!Section) return EFI_SUCCESS;
    const UINT64 Start = Base + Section->VirtualAddress;
    const UINT64 Stop = Start + AlignUp(UINT64{Section->VirtualSize}, EFI_PAGE_SIZE);
    if (Start < Next || Stop > Base + Nt->OptionalHeader.SizeOfImage) return EFI_SUCCESS;
    // What lies before the first section, the headers, is read-only data.
    RETURN_IF_ERROR(
        Add(Pieces, EfiRuntimeServicesCode, Next, Start, EFI_MEMORY_RO | EFI_MEMORY_XP));
    const UINT32 Flags = Section->Characteristics;
    if ((Flags & EFI_IMAGE_SCN_MEM_EXECUTE) != 0) {
      RETURN_IF_ERROR(Add(Pieces, EfiRuntimeServicesCode, Start, Stop, EFI_MEMORY_RO));
    } else if ((Flags & EFI_IMAGE_SCN_MEM_WRITE) != 0) {
      // A piece keeps the type that the memory map gives the whole image; an OS ignores an
      // entry whose type differs from the map's.
      RETURN_IF_ERROR(Add(Pieces, EfiRuntimeServicesCode, Start, Stop, EFI_MEMORY_XP));
    } else {
      RETURN_IF_ERROR(
          Add(Pieces, EfiRuntimeServicesCode, Start, Stop, EFI_MEMORY_RO | EFI_MEMORY_XP));
    }
    Next = Stop;
  }
  for (const EFI_MEMORY_DESCRIPTOR& Piece : Pieces) RETURN_IF_ERROR(Table.Append(Piece));
  End = Next;
  return EFI_SUCCESS;
}

const RUNTIME_IMAGE* ImageWithin(UINT64 Start, UINT64 End) {
  const RUNTIME_IMAGE* Lowest = nullptr;
  for (const RUNTIME_IMAGE* Image = ListRuntimeImages(); Image != nullptr; Image = Image->Next) {
    if (Image->Base < Start || Image->Base >= End) continue;
    if (Lowest == nullptr || Image->Base < Lowest->Base) Lowest = Image;
  }
  return Lowest;
}

// Runtime code is cut into its images' pieces; what no image covers keeps only the runtime bit.
EFI_STATUS AddCode(Entries& Table, const MemoryRange& Range) {
  UINT64 Address = Range.Base;
  while (const RUNTIME_IMAGE* const Image = ImageWithin(Address, Range.End())) {
    RETURN_IF_ERROR(Add(Table, EfiRuntimeServicesCode, Address, Image->Base, 0));
    RETURN_IF_ERROR(AddImage(Table, Image->Base, Range.End(), Address));
    if (Address == Image->Base) {
      // An image that cannot be split is plain runtime code up to the next one.
      const RUNTIME_IMAGE* const Next = ImageWithin(Image->Base + 1, Range.End());
      Address = Next != nullptr ? Next->Base : Range.End();
      RETURN_IF_ERROR(Add(Table, EfiRuntimeServicesCode, Image->Base, Address, 0));
    }
  }
  return Add(Table, EfiRuntimeServicesCode, Address, Range.End(), 0);
}

EFI_STATUS Describe(Entries& Table) {
  const TplGuard Lock{TPL_HIGH_LEVEL};
  for (const MemoryRange& Range : gMemoryMap.Ranges()) {
    if (Range.Type == EfiRuntimeServicesData) {
      RETURN_IF_ERROR(Add(Table, EfiRuntimeServicesData, Range.Base, Range.End(), EFI_MEMORY_XP));
    } else if (Range.Type == EfiRuntimeServicesCode) {
      RETURN_IF_ERROR(AddCode(Table, Range));
    }
  }
  return EFI_SUCCESS;
}

void EFIAPI InstallOnReadyToBoot(EFI_EVENT, void*) { InstallMemoryAttributesTable(); }

}  // namespace

EFI_STATUS InstallMemoryAttributesTable() {
  Entries Table;
  RETURN_IF_ERROR(Describe(Table));
  const UINTN Size = sizeof(EFI_MEMORY_ATTRIBUTES_TABLE) + Table.size() * sizeof Table[0];
  auto* const Installed =
      static_cast<EFI_MEMORY_ATTRIBUTES_TABLE*>(AllocPoolOfType(Size, EfiACPIReclaimMemory));
  if (Installed == nullptr) return EFI_OUT_OF_RESOURCES;
  *Installed = {EFI_MEMORY_ATTRIBUTES_TABLE_VERSION, static_cast<UINT32>(Table.size()),
                sizeof(EFI_MEMORY_DESCRIPTOR), 0};
  CopyMem(Installed + 1, Table.data(), Table.size() * sizeof Table[0]);
  const EFI_STATUS Status =
      gBS->InstallConfigurationTable(&EFI_MEMORY_ATTRIBUTES_TABLE::kGuid, Installed);
  if (EFI_ERROR(Status)) {
    ReleasePool(Installed);
    return Status;
  }
  if (mTable != nullptr) ReleasePool(mTable);
  mTable = Installed;
  return EFI_SUCCESS;
}

EFI_STATUS InstallMemoryAttributesAtReadyToBoot() {
  EFI_EVENT Event = nullptr;
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, InstallOnReadyToBoot, nullptr,
                            &kEventReadyToBootGuid, &Event);
}

}  // namespace DxeCore
