// Volumes that were copied out of flash keep running from their copies; the flash originals are
// unmapped, so that code which still points at them faults at once. That needs page tables of our
// own, since SEC's may lie in flash or map it with large pages.
#include <Guid/MovedFirmwareVolumeHob.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/PcdLib.h>
#include <Register/Cpuid.h>
#include <Register/Msr.h>
#include <Register/Paging.h>
#include <Settings.h>
#include <Support/ByteReader.h>

#include "ApStartupPei.h"

namespace {

constexpr UINT64 kEferLongModeActive = Bit(10);
constexpr UINT8 kLargestAddressBits = 48;
constexpr UINT8 kDefaultAddressBits = 36;
constexpr UINT64 kCopiedBits = kPageNoExecute | kPageDirty | kPageAccessed | kPageUser |
                               kPageWritable | kPagePresent;  // 0x8000000000000067
constexpr UINT64 kFourGiB = 4_GiB;

struct PagingShape {
  UINTN Levels;
  UINTN LeafLevel;
  UINT8 AddressBits;
};

UINT64 AddressMask(UINT8 AddressBits) { return (Bit(AddressBits) - 1) & kPageAddressMask; }

PagingShape CurrentShape() {
  PagingShape Shape{.Levels = (ReadMsr(MSR_IA32_EFER) & kEferLongModeActive) != 0 ? 4U : 3U,
                    .LeafLevel = 2,
                    .AddressBits = kDefaultAddressBits};
  if (Cpuid(CPUID_EXTENDED_FUNCTION).Eax >= CPUID_ADDRESS_SIZES) {
    Shape.AddressBits = std::min<UINT8>(Cpuid(CPUID_ADDRESS_SIZES).Eax & 0xFF, kLargestAddressBits);
  }
  if (Shape.Levels == 4 && (Cpuid(CPUID_EXTENDED_FEATURES).Edx & kCpuidEdxPages1G) != 0) {
    Shape.LeafLevel = 3;
  }
  return Shape;
}

UINT64* TableOf(UINT64 Entry) { return ToPointer<UINT64>(Entry & kPageAddressMask); }

}  // namespace

EFI_STATUS SplitPage(UINT64& Entry, UINTN Level, UINTN TargetLevel, bool Recursive,
                     UINT64 EncryptionMask) {
  ASSERT(TargetLevel < Level);
  auto* const Table = static_cast<UINT64*>(AllocPages(1));
  ASSERT_TEXT(Table != nullptr, "NewPageEntry != ((void *) 0)");
  if (Table == nullptr) return EFI_OUT_OF_RESOURCES;
  ZeroMem(Table, EFI_PAGE_SIZE);

  const UINTN ChildLevel = Level - 1;
  const UINT64 Base = Entry & kPageAddressMask & ~EncryptionMask;
  const UINT64 Bits = (Entry & kCopiedBits) | EncryptionMask | (ChildLevel > 1 ? kPageLarge : 0);
  for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
    Table[Index] = (Base + Index * PageSizeAtLevel(ChildLevel)) | Bits;
    if (Recursive && ChildLevel > TargetLevel) {
      RETURN_IF_ERROR(SplitPage(Table[Index], ChildLevel, TargetLevel, true, EncryptionMask));
    }
  }
  Entry = ToAddress(Table) | EncryptionMask | kPageWritable | kPagePresent;
  return EFI_SUCCESS;
}

// Identity-maps the processor's whole address space with the largest pages it has.
void BuildIdentityPageTables() {
  const PagingShape Shape = CurrentShape();
  const UINT64 EncryptionMask = PcdGet(PcdEncryptionMask) & AddressMask(Shape.AddressBits);
  auto* const Root = static_cast<UINT64*>(AllocPages(1));
  ASSERT_TEXT(Root != nullptr, "PageTable != 0");
  if (Root == nullptr) return;
  ZeroMem(Root, EFI_PAGE_SIZE);

  const UINTN TopShift = Shape.Levels == 4 ? 39 : 30;
  // Fewer address bits than one entry maps still need that entry.
  const UINTN Entries =
      Shape.AddressBits > TopShift ? UINTN{1} << (Shape.AddressBits - TopShift) : 1;
  for (UINTN Index = 0; Index < Entries; ++Index) {
    Root[Index] = (Index << TopShift) | kPagePresent | kPageWritable | EncryptionMask;
    ASSERT_SUCCEEDS(SplitPage(Root[Index], Shape.Levels, Shape.LeafLevel, true, EncryptionMask));
    // Entries of the PAE page-directory-pointer table have no such bits.
    if (Shape.Levels == 3) Root[Index] &= ~(kPageWritable | kPageUser);
  }
  WriteCr3(ToAddress(Root));
  WriteCr4(ReadCr4() | CR4_PAE);
  WriteCr0(ReadCr0() | CR0_PG);
}

EFI_STATUS ConvertMemoryPageAttributes(UINT64 Base, UINT64 Length) {
  if (Length == 0 || !IsAligned(Base, EFI_PAGE_SIZE) || !IsAligned(Length, EFI_PAGE_SIZE)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Base >= kFourGiB || Length > kFourGiB - Base) return EFI_UNSUPPORTED;
  const UINTN Levels = (ReadMsr(MSR_IA32_EFER) & kEferLongModeActive) != 0 ? 4 : 3;
  for (UINT64 Page = Base; Page < Base + Length; Page += EFI_PAGE_SIZE) {
    UINT64* Entry = &TableOf(ReadCr3())[PageIndexAtLevel(Page, Levels)];
    for (UINTN Level = Levels; Level > 1; --Level) {
      if ((*Entry & kPagePresent) == 0) return EFI_UNSUPPORTED;
      if ((*Entry & kPageLarge) != 0) RETURN_IF_ERROR(SplitPage(*Entry, Level, 1, false, 0));
      Entry = &TableOf(*Entry)[PageIndexAtLevel(Page, Level - 1)];
    }
    *Entry &= ~kPagePresent;
  }
  return EFI_SUCCESS;
}

bool AnyVolumeWasMoved() { return FindFirstGuidHob(kMovedFirmwareVolumeHobGuid) != nullptr; }

void UnmapMovedVolumes() {
  for (EFI_HOB_GUID_TYPE* Hob = FindFirstGuidHob(kMovedFirmwareVolumeHobGuid); Hob != nullptr;
       Hob = FindNextGuidHob(kMovedFirmwareVolumeHobGuid, GetHobAfter(Hob))) {
    const auto Volume =
        ByteReader{GuidHobData(Hob), GuidHobDataSize(Hob)}.Read<MOVED_FIRMWARE_VOLUME_INFO>();
    if (!Volume) continue;
    const EFI_STATUS Status = ConvertMemoryPageAttributes(Volume->OriginalBase, Volume->Length);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "%a: cannot unmap 0x%x: %r\n", "UnmapMovedVolumes",
                        Volume->OriginalBase, Status);
    }
  }
}
