#include "MmImages.h"

#include <Base/Address.h>
#include <Guid/MmMemoryAttributesTable.h>
#include <Library/AllocationLib.h>
#include <Library/PeCoffLib.h>
#include <Support/List.h>

#include "SmramMemory.h"
#include "SystemTable.h"

namespace MmCore {
namespace {

struct ImageRecord {
  LIST_NODE Link;
  EFI_PHYSICAL_ADDRESS Base;
  UINT64 Size;
};

constinit List<&ImageRecord::Link> mImages;

// The section headers of an image that this foundation laid out, so they are trusted.
std::span<const EFI_IMAGE_SECTION_HEADER> SectionsOf(const ImageRecord& Image) {
  const auto* const Dos = ToPointer<const EFI_IMAGE_DOS_HEADER>(Image.Base);
  const auto* const Nt = AtOffset<EFI_IMAGE_NT_HEADERS64>(Dos, Dos->e_lfanew);
  const auto* const First =
      AtOffset<EFI_IMAGE_SECTION_HEADER>(&Nt->OptionalHeader, Nt->FileHeader.SizeOfOptionalHeader);
  return {First, Nt->FileHeader.NumberOfSections};
}

// Calls Visit(Type, Base, Pages) for each run of an image's pages.
void ForEachRun(const ImageRecord& Image, auto Visit) {
  UINT64 Covered = Image.Base;
  for (const EFI_IMAGE_SECTION_HEADER& Section : SectionsOf(Image)) {
    const UINT64 Start = Image.Base + Section.VirtualAddress;
    const UINT64 End = AlignUp(Start + Section.VirtualSize, EFI_PAGE_SIZE);
    if (Start > Covered) Visit(EfiRuntimeServicesData, Covered, (Start - Covered) / EFI_PAGE_SIZE);
    const bool IsCode = (Section.Characteristics & EFI_IMAGE_SCN_MEM_EXECUTE) != 0;
    if (End > Start) {
      Visit(IsCode ? EfiRuntimeServicesCode : EfiRuntimeServicesData, Start,
            (End - Start) / EFI_PAGE_SIZE);
    }
    if (End > Covered) Covered = End;
  }
  const UINT64 ImageEnd = AlignUp(Image.Base + Image.Size, EFI_PAGE_SIZE);
  if (ImageEnd > Covered) {
    Visit(EfiRuntimeServicesData, Covered, (ImageEnd - Covered) / EFI_PAGE_SIZE);
  }
}

bool SectionsArePageAligned(const ImageRecord& Image) {
  for (const EFI_IMAGE_SECTION_HEADER& Section : SectionsOf(Image)) {
    if (!IsAligned(Section.VirtualAddress, EFI_PAGE_SIZE)) return false;
  }
  return true;
}

}  // namespace

EFI_STATUS RecordImage(EFI_PHYSICAL_ADDRESS Base, UINT64 Size) {
  auto* const Record = static_cast<ImageRecord*>(AllocPool(sizeof(ImageRecord)));
  if (Record == nullptr) return EFI_OUT_OF_RESOURCES;
  *Record = {{}, Base, Size};
  mImages.PushBack(*Record);
  return EFI_SUCCESS;
}

EFI_STATUS LoadImage(ByteSpan File, EFI_PHYSICAL_ADDRESS& EntryPoint,
                     EFI_PHYSICAL_ADDRESS& ImageBase, UINT64& ImageSize) {
  auto Context = ImageContextFor(File);
  RETURN_IF_ERROR(PeCoffLoaderGetImageInfo(Context));
  if (Context.IsTeImage || Context.SectionAlignment != EFI_PAGE_SIZE) return EFI_UNSUPPORTED;
  const UINT64 Pages = SizeToPages(Context.ImageSize);
  EFI_PHYSICAL_ADDRESS Memory = 0;
  RETURN_IF_ERROR(AllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, Pages, &Memory));
  Context.ImageAddress = Memory;
  Context.DestinationAddress = 0;
  EFI_STATUS Status = PeCoffLoaderLoadImage(Context);
  if (!EFI_ERROR(Status)) Status = PeCoffLoaderRelocateImage(Context);
  if (!EFI_ERROR(Status)) {
    const ImageRecord Probe{{}, Memory, Pages * EFI_PAGE_SIZE};
    if (!SectionsArePageAligned(Probe)) Status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(Status)) Status = RecordImage(Memory, Pages * EFI_PAGE_SIZE);
  if (EFI_ERROR(Status)) {
    FreePages(Memory, Pages);
    return Status;
  }
  EntryPoint = Context.EntryPoint;
  ImageBase = Memory;
  ImageSize = Pages * EFI_PAGE_SIZE;
  return EFI_SUCCESS;
}

EFI_STATUS PublishMemoryAttributesTable() {
  UINTN Count = 0;
  for (const ImageRecord& Image : mImages) ForEachRun(Image, [&](auto...) { ++Count; });
  const UINTN Size = sizeof(EFI_MEMORY_ATTRIBUTES_TABLE) + Count * sizeof(EFI_MEMORY_DESCRIPTOR);
  auto* const Table = static_cast<EFI_MEMORY_ATTRIBUTES_TABLE*>(AllocZeroPool(Size));
  if (Table == nullptr) return EFI_OUT_OF_RESOURCES;
  *Table = {.Version = EFI_MEMORY_ATTRIBUTES_TABLE_VERSION,
            .NumberOfEntries = static_cast<UINT32>(Count),
            .DescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR),
            .Reserved = 0};
  auto* Entry = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Table + 1);
  for (const ImageRecord& Image : mImages) {
    ForEachRun(Image, [&](EFI_MEMORY_TYPE Type, UINT64 Base, UINT64 Pages) {
      const UINT64 Protection = Type == EfiRuntimeServicesCode ? EFI_MEMORY_RO : EFI_MEMORY_XP;
      *Entry++ = {.Type = Type,
                  .PhysicalStart = Base,
                  .VirtualStart = 0,
                  .NumberOfPages = Pages,
                  .Attribute = EFI_MEMORY_RUNTIME | Protection};
    });
  }
  void* Old = nullptr;
  for (const EFI_CONFIGURATION_TABLE& Existing :
       std::span{gMmst.MmConfigurationTable, gMmst.NumberOfTableEntries}) {
    if (Existing.VendorGuid == kMmMemoryAttributesTableGuid) Old = Existing.VendorTable;
  }
  const EFI_STATUS Status =
      InstallConfigurationTable(&gMmst, &kMmMemoryAttributesTableGuid, Table, Size);
  if (EFI_ERROR(Status)) {
    ReleasePool(Table);
    return Status;
  }
  if (Old != nullptr) ReleasePool(Old);
  return EFI_SUCCESS;
}

}  // namespace MmCore
