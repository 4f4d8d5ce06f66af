// After MM ready-to-lock nothing outside SMRAM can be trusted: the first MMI makes everything
// outside SMRAM non-executable, the memory that MM has no business with not present, MM code
// read-only, and last the page tables themselves read-only.
#include "Protection.h"

#include <algorithm>

#include <Base/Address.h>
#include <Guid/MemoryAttributesTable.h>
#include <Guid/MmMemoryAttributesTable.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Register/Paging.h>
#include <Uefi/Memory.h>

#include "CpuPrivate.h"
#include "MpProtocol.h"
#include "OnDemandMapper.h"
#include "Rendezvous.h"

MM_PROTECTION_LAYOUT mProtection{};
bool mNxForNewMappings = false;

namespace {

constexpr EFI_GCD_MEMORY_TYPE kGcdSystemMemory = static_cast<EFI_GCD_MEMORY_TYPE>(1);
constexpr unsigned kTestedCapabilityShift = 56;
constexpr UINT64 kPresentInitializedUntested = 3;

// The captured maps; they live in SMRAM and are never freed.
constinit UINT8* mUefiMemoryMap = nullptr;
constinit UINTN mUefiMemoryMapSize = 0;
constinit UINTN mUefiDescriptorSize = 0;
constinit EFI_GCD_MEMORY_SPACE_DESCRIPTOR* mGcdMemSpace = nullptr;
constinit UINTN mGcdMemSpaceCount = 0;
constinit EFI_MEMORY_ATTRIBUTES_TABLE* mUefiMemoryAttributesTable = nullptr;

// Loader, boot-services, free, unusable and reclaimable memory: nothing of MM's business.
bool IsProtectedType(UINT32 Type) {
  return (Type >= EfiLoaderCode && Type <= EfiBootServicesData) || Type == EfiConventionalMemory ||
         Type == EfiUnusableMemory || Type == EfiACPIReclaimMemory;
}

EFI_MEMORY_DESCRIPTOR& DescriptorAt(UINT8* Map, UINTN Index, UINTN DescriptorSize) {
  return *reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Map + Index * DescriptorSize);
}

UINT64 EndOf(const EFI_MEMORY_DESCRIPTOR& Descriptor) {
  return Descriptor.PhysicalStart + Descriptor.NumberOfPages * EFI_PAGE_SIZE;
}

// Calls Visit for each descriptor of a map whose entries lie Stride bytes apart.
void ForEachDescriptor(UINT8* Map, UINTN Count, UINTN Stride, auto Visit) {
  for (UINTN Index = 0; Index < Count; ++Index) Visit(DescriptorAt(Map, Index, Stride));
}

UINTN SortAndMerge(UINT8* Map, UINTN Count, UINTN Stride) {
  for (UINTN Outer = 0; Outer + 1 < Count; ++Outer) {
    for (UINTN Inner = Outer + 1; Inner < Count; ++Inner) {
      EFI_MEMORY_DESCRIPTOR& First = DescriptorAt(Map, Outer, Stride);
      EFI_MEMORY_DESCRIPTOR& Second = DescriptorAt(Map, Inner, Stride);
      if (Second.PhysicalStart < First.PhysicalStart) std::swap(First, Second);
    }
  }
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_MEMORY_DESCRIPTOR Next = DescriptorAt(Map, Index, Stride);
    if (Kept != 0) {
      EFI_MEMORY_DESCRIPTOR& Last = DescriptorAt(Map, Kept - 1, Stride);
      if (IsProtectedType(Last.Type) && IsProtectedType(Next.Type) &&
          EndOf(Last) == Next.PhysicalStart) {
        Last.NumberOfPages += Next.NumberOfPages;
        continue;
      }
    }
    CopyMem(&DescriptorAt(Map, Kept++, Stride), &DescriptorAt(Map, Index, Stride), Stride);
  }
  return Kept;
}

void CaptureMemoryMap() {
  UINTN Size = 0, Key = 0;
  UINT32 Version = 0;
  EFI_STATUS Status = gBS->GetMemoryMap(&Size, nullptr, &Key, &mUefiDescriptorSize, &Version);
  ASSERT_TEXT(Status == EFI_BUFFER_TOO_SMALL,
              "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (5)))");
  void* Map = nullptr;
  do {
    Status = gBS->AllocatePool(EfiBootServicesData, Size, &Map);
    ASSERT_TEXT(!EFI_ERROR(Status), "MemoryMap != ((void *) 0)");
    Status = gBS->GetMemoryMap(&Size, static_cast<EFI_MEMORY_DESCRIPTOR*>(Map), &Key,
                               &mUefiDescriptorSize, &Version);
    if (EFI_ERROR(Status)) gBS->FreePool(Map);
  } while (Status == EFI_BUFFER_TOO_SMALL);
  ASSERT_EFI_ERROR(Status);
  const UINTN Count =
      SortAndMerge(static_cast<UINT8*>(Map), Size / mUefiDescriptorSize, mUefiDescriptorSize);
  mUefiMemoryMapSize = Count * mUefiDescriptorSize;
  mUefiMemoryMap = static_cast<UINT8*>(AllocCopyPool(mUefiMemoryMapSize, Map));
  ASSERT_NOT_NULL(mUefiMemoryMap);
  gBS->FreePool(Map);
}

bool IsUntested(const EFI_GCD_MEMORY_SPACE_DESCRIPTOR& Descriptor) {
  return Descriptor.GcdMemoryType == kGcdSystemMemory &&
         (Descriptor.Capabilities >> kTestedCapabilityShift & 7) == kPresentInitializedUntested;
}

void CaptureGcdMap() {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Map = nullptr;
  if (gDS == nullptr || EFI_ERROR(gDS->GetMemorySpaceMap(&Count, &Map))) return;
  const std::span All{Map, Count};
  mGcdMemSpaceCount = static_cast<UINTN>(std::ranges::count_if(All, IsUntested));
  if (mGcdMemSpaceCount != 0) {
    mGcdMemSpace = static_cast<EFI_GCD_MEMORY_SPACE_DESCRIPTOR*>(
        AllocPool(mGcdMemSpaceCount * sizeof *mGcdMemSpace));
    ASSERT_NOT_NULL(mGcdMemSpace);
    std::ranges::copy_if(All, mGcdMemSpace, IsUntested);
  }
  gBS->FreePool(Map);
}

void CaptureAttributesTable() {
  void* Table = nullptr;
  if (EFI_ERROR(LookupConfigurationTable(EFI_MEMORY_ATTRIBUTES_TABLE::kGuid, &Table))) return;
  const auto* const Header = static_cast<const EFI_MEMORY_ATTRIBUTES_TABLE*>(Table);
  const UINTN Size = sizeof *Header + UINTN{Header->NumberOfEntries} * Header->DescriptorSize;
  mUefiMemoryAttributesTable =
      static_cast<EFI_MEMORY_ATTRIBUTES_TABLE*>(AllocCopyPool(Size, Table));
  ASSERT_NOT_NULL(mUefiMemoryAttributesTable);
}

UINTN MapCount() { return mUefiDescriptorSize == 0 ? 0 : mUefiMemoryMapSize / mUefiDescriptorSize; }

UINT8* EntriesOf(EFI_MEMORY_ATTRIBUTES_TABLE& Table) {
  return reinterpret_cast<UINT8*>(&Table + 1);
}

bool IsReadOnlyRuntime(const EFI_MEMORY_DESCRIPTOR& Entry) {
  return (Entry.Type == EfiRuntimeServicesCode || Entry.Type == EfiRuntimeServicesData) &&
         (Entry.Attribute & EFI_MEMORY_RO) != 0;
}

bool Contains(UINT64 Base, UINT64 Length, UINT64 Address) { return Address - Base < Length; }

bool IsInSmram(UINT64 Address) {
  if (Contains(mProtection.Smrr.Base, mProtection.Smrr.Size, Address)) return true;
  return std::ranges::any_of(mProtection.Smram, [&](const EFI_SMRAM_DESCRIPTOR& Range) {
    return Contains(Range.CpuStart, Range.PhysicalSize, Address);
  });
}

// Whether a 2 MiB page borders the SMRR range, and so is to be protected 4 KiB at a time.
bool BordersSmrr(UINT64 Address) {
  const auto Base = static_cast<UINT32>(mProtection.Smrr.Base);
  const auto End = static_cast<UINT32>(Base + mProtection.Smrr.Size);
  const auto Page = static_cast<UINT32>(Address);
  return (Page < Base && Base - Page <= 2_MiB) || (Page > static_cast<UINT32>(End - 2_MiB) &&
                                                   Page - static_cast<UINT32>(End - 2_MiB) < 2_MiB);
}

UINT64 FrameOf(UINT64 Entry) {
  return Entry & ~mProtection.Tables.EncryptionMask & kPageAddressMask;
}

// The addresses where the two checks of the paging pass can hold: SMRAM, SMRR and the 2 MiB below
// it, as one span. The split check looks at an address's low 32 bits alone, so an address above
// 4 GiB is near when its low 32 bits are. With SMRR within 2 MiB of either end of the 32-bit space
// the span is everything, and every page takes the checks.
class NearSmram {
 public:
  NearSmram() {
    const UINT64 Base = mProtection.Smrr.Base, End = Base + mProtection.Smrr.Size;
    if (Base < 2_MiB || End > 4_GiB - 2_MiB || mProtection.Smrr.Size == 0) return;
    mLow = Base - 2_MiB;
    mHigh = End;
    for (const EFI_SMRAM_DESCRIPTOR& Range : mProtection.Smram) {
      mLow = std::min(mLow, Range.CpuStart);
      mHigh = std::max(mHigh, Range.CpuStart + Range.PhysicalSize);
    }
  }

  bool Contains(UINT64 Address) const {
    return Address - mLow < mHigh - mLow || (Address & 0xFFFFFFFF) - mLow < mHigh - mLow;
  }

 private:
  UINT64 mLow = 0;
  UINT64 mHigh = ~UINT64{0};
};

// Everything outside SMRAM becomes non-executable; nothing loses its present bit. One walk over
// the tables does both steps: a 2 MiB page that borders SMRR is split where the walk meets it, and
// the walk then goes on into the new table, whose 4 KiB pages get XD as any other page. The walk
// meets every 2 MiB page of the address space (32,768 of them with 36 address bits); those far from
// SMRAM take XD without the checks.
void PatchPageTables() {
  const PAGE_TABLE_VIEW& Tables = mProtection.Tables;
  const NearSmram Near;
  WriteDebugMessage(DEBUG_INFO, "Patch page table start ...\n");
  ForEachPageEntry(Tables, [&](UINTN Level, UINT64& Entry) {
    const bool IsLarge = (Entry & kPageLarge) != 0;
    const bool IsPage = (Level == 2 && IsLarge) || Level == 1;
    if (IsPage && !Near.Contains(FrameOf(Entry))) {
      if (Tables.XdSupported) Entry |= kPageNoExecute;
      return;
    }
    if (Level == 2 && (Entry & (kPagePresent | kPageLarge)) == (kPagePresent | kPageLarge) &&
        BordersSmrr(FrameOf(Entry))) {
      const UINT64 Address = FrameOf(Entry);
      ASSERT_TEXT(SplitLargePage(Tables, Entry, 2), "Pt != ((void *) 0)");
      ASSERT_TEXT(FrameOf(TableOfEntry(Tables, Entry)[0]) == Address,
                  "Address == (*Pd & ((1ull << 52) - 0x00001000))");
      return;
    }
    if (!Tables.XdSupported) return;
    if (Level == 3 && IsLarge) {
      Entry |= kPageNoExecute;
    } else if (IsPage) {
      if (!IsInSmram(FrameOf(Entry))) Entry |= kPageNoExecute;
    }
  });
  WriteCr3(ReadCr3());
  WriteDebugMessage(DEBUG_INFO, "Patch page table done!\n");
  mNxForNewMappings = true;
}

// False when the MM foundation has published no table, which leaves MM's own pages as they are.
bool ProtectImages() {
  void* Found = nullptr;
  for (const EFI_CONFIGURATION_TABLE& Entry :
       std::span{gMmst->MmConfigurationTable, gMmst->NumberOfTableEntries}) {
    if (Entry.VendorGuid == kMmMemoryAttributesTableGuid) Found = Entry.VendorTable;
  }
  auto* const Table = static_cast<EFI_MEMORY_ATTRIBUTES_TABLE*>(Found);
  if (Table == nullptr) {
    WriteDebugMessage(DEBUG_INFO, "MemoryAttributesTable - NULL\n");
    return false;
  }
  WriteDebugMessage(DEBUG_INFO, "MemoryAttributesTable:\n");
  WriteDebugMessage(DEBUG_INFO, "  Version                   - 0x%08x\n", Table->Version);
  WriteDebugMessage(DEBUG_INFO, "  NumberOfEntries           - 0x%08x\n", Table->NumberOfEntries);
  WriteDebugMessage(DEBUG_INFO, "  DescriptorSize            - 0x%08x\n", Table->DescriptorSize);
  UINTN Index = 0;
  ForEachDescriptor(
      EntriesOf(*Table), Table->NumberOfEntries, Table->DescriptorSize,
      [&](const EFI_MEMORY_DESCRIPTOR& Entry) {
        WriteDebugMessage(DEBUG_INFO, "Entry (0x%x)\n", Index++);
        WriteDebugMessage(DEBUG_INFO, "  Type              - 0x%x\n", Entry.Type);
        WriteDebugMessage(DEBUG_INFO, "  PhysicalStart     - 0x%016lx\n", Entry.PhysicalStart);
        WriteDebugMessage(DEBUG_INFO, "  VirtualStart      - 0x%016lx\n", Entry.VirtualStart);
        WriteDebugMessage(DEBUG_INFO, "  NumberOfPages     - 0x%016lx\n", Entry.NumberOfPages);
        WriteDebugMessage(DEBUG_INFO, "  Attribute         - 0x%016lx\n", Entry.Attribute);
      });
  ForEachDescriptor(EntriesOf(*Table), Table->NumberOfEntries, Table->DescriptorSize,
                    [](const EFI_MEMORY_DESCRIPTOR& Entry) {
                      WriteDebugMessage(DEBUG_VERBOSE, "SetAttribute: Memory Entry - 0x%lx, 0x%x\n",
                                        Entry.PhysicalStart, Entry.NumberOfPages);
                      const UINT64 Attribute =
                          Entry.Type == EfiRuntimeServicesCode ? EFI_MEMORY_RO : EFI_MEMORY_XP;
                      SetPageAttributes(Entry.PhysicalStart, Entry.NumberOfPages * EFI_PAGE_SIZE,
                                        Attribute);
                    });
  return true;
}

void ProtectCodeRange(UINT64 Base, UINT64 Size) {
  SetPageAttributes(Base, Size, EFI_MEMORY_RO);
  ClearPageAttributes(Base, Size, EFI_MEMORY_XP);
}

void ProtectDataRange(UINT64 Base, UINT64 Size) {
  ClearPageAttributes(Base, Size, EFI_MEMORY_RO);
  SetPageAttributes(Base, Size, EFI_MEMORY_XP);
}

void PatchSaveStateMaps() {
  WriteDebugMessage(DEBUG_INFO, "PatchSmmSaveStateMap:\n");
  const TILE_GEOMETRY& Tiles = mProtection.Tiles;
  const UINT64 DataSize = Tiles.TileSize - Tiles.CodeSize;
  for (UINTN Slot = 0; Slot < mProtection.Slots; ++Slot) {
    const UINT64 Code = mProtection.SmBase[Slot] + kSmiEntryOffset;
    ProtectCodeRange(Code, Tiles.CodeSize);
    const bool IsLast = Slot + 1 == mProtection.Slots;
    ProtectDataRange(Code + Tiles.CodeSize, IsLast ? kSmiEntryOffset - Tiles.CodeSize : DataSize);
  }
}

void PatchGdtIdtMap() {
  WriteDebugMessage(DEBUG_INFO, "PatchGdtIdtMap - GDT:\n");
  SetPageAttributes(mProtection.GdtBase, AlignUp(mProtection.GdtSize, EFI_PAGE_SIZE),
                    EFI_MEMORY_XP);
  WriteDebugMessage(DEBUG_INFO, "PatchGdtIdtMap - IDT:\n");
  SetPageAttributes(mProtection.IdtBase, AlignUp(mProtection.IdtSize, EFI_PAGE_SIZE),
                    EFI_MEMORY_XP);
}

void ProtectRange(const CHAR8* Format, UINT64 Base, UINT64 Length) {
  const EFI_STATUS Status = SetPageAttributes(Base, Length, EFI_MEMORY_RP);
  WriteDebugMessage(DEBUG_INFO, Format, Base, Base + Length, Status);
}

void SetUefiMemMapAttributes() {
  WriteDebugMessage(DEBUG_INFO, "SetUefiMemMapAttributes\n");
  ForEachDescriptor(mUefiMemoryMap, MapCount(), mUefiDescriptorSize,
                    [](const EFI_MEMORY_DESCRIPTOR& Entry) {
                      if (!IsProtectedType(Entry.Type)) return;
                      ProtectRange("UefiMemory protection: 0x%lx - 0x%lx %r\n", Entry.PhysicalStart,
                                   Entry.NumberOfPages * EFI_PAGE_SIZE);
                    });
  for (const auto& Range : std::span{mGcdMemSpace, mGcdMemSpaceCount}) {
    ProtectRange("GcdMemory protection: 0x%lx - 0x%lx %r\n", Range.BaseAddress, Range.Length);
  }
  if (mUefiMemoryAttributesTable == nullptr) return;
  ForEachDescriptor(
      EntriesOf(*mUefiMemoryAttributesTable), mUefiMemoryAttributesTable->NumberOfEntries,
      mUefiMemoryAttributesTable->DescriptorSize, [](const EFI_MEMORY_DESCRIPTOR& Entry) {
        if (!IsReadOnlyRuntime(Entry)) return;
        ProtectRange("UefiMemoryAttribute protection: 0x%lx - 0x%lx %r\n", Entry.PhysicalStart,
                     Entry.NumberOfPages * EFI_PAGE_SIZE);
      });
}

// One pass over every table page; whether making one read-only split a page, which adds a table.
bool ProtectTablePages() {
  const PAGE_TABLE_VIEW& Tables = mProtection.Tables;
  bool AnySplit = false;
  const auto Protect = [&](UINT64 Page) {
    bool Split = false;
    SetPageAttributes(Page, EFI_PAGE_SIZE, EFI_MEMORY_RO, &Split);
    AnySplit |= Split;
  };
  Protect(Tables.Root & kPageAddressMask);
  ForEachPageEntry(Tables, [&](UINTN Level, UINT64& Entry) {
    if (Level > 1 && (Entry & kPagePresent) != 0 && (Level > 3 || (Entry & kPageLarge) == 0)) {
      Protect(FrameOf(Entry));
    }
  });
  return AnySplit;
}

// Table pages are read-only once locked, so every edit then lowers CR0.WP (and CET, which needs
// it) for its duration, and makes the table pages that it added read-only too.
constinit bool mTablesReadOnly = false;

// Empty: the map is complete, so a table that the mapper needs comes from a reclaim.
constinit FREE_TABLE_PAGES mFreeTablePages;

class WriteProtectOff {
 public:
  WriteProtectOff() : mCr4(ReadCr4()), mCr0(ReadCr0()) {
    if ((mCr4 & CR4_CET) != 0) WriteCr4(mCr4 & ~CR4_CET);
    WriteCr0(mCr0 & ~CR0_WP);
  }
  ~WriteProtectOff() {
    WriteCr0(mCr0);
    if ((mCr4 & CR4_CET) != 0) WriteCr4(mCr4);
  }
  WriteProtectOff(const WriteProtectOff&) = delete;
  WriteProtectOff& operator=(const WriteProtectOff&) = delete;

 private:
  UINT64 mCr4;
  UINT64 mCr0;
};

void MakeTablesReadOnly() {
  do {
    WriteDebugMessage(DEBUG_INFO, "Start...\n");
  } while (ProtectTablePages());
}

// While the first MMI after ready-to-lock protects memory, the other processors wait in the
// rendezvous and use nothing that the pass changes, and this processor uses no right that the
// pass takes away: it runs MM code in SMRAM, executes no data, writes no code, and writes the
// tables with write protection off. So a change that only takes rights away (sets RP, RO or XP)
// or splits a page is flushed once, at the pass's end, on every processor: until then a stale
// translation allows no more than the tables did when the pass began. A change that gives a right
// back is flushed at once on this processor, so that no stale entry faults on what the tables now
// allow. Each flush drops the whole TLB, and the pass makes hundreds of changes.
constinit bool mInProtectionPass = false;
constinit bool mFlushAtEnd = false;

void FlushTlbs(bool GivesRights) {
  if (!mInProtectionPass) {
    FlushTlbOnAllProcessors();
  } else {
    if (GivesRights) WriteCr3(ReadCr3());
    mFlushAtEnd = true;
  }
}

EFI_STATUS ChangeAttributes(UINT64 BaseAddress, UINT64 Length, UINT64 Attributes, bool IsSet,
                            bool* Split) {
  bool Modified = false;
  EFI_STATUS Status = EFI_SUCCESS;
  if (mTablesReadOnly) {
    const WriteProtectOff Writable;
    mTablesReadOnly = false;
    Status = ConvertPageAttributes(mProtection.Tables, BaseAddress, Length, Attributes, IsSet,
                                   Split, Modified);
    if (Modified) MakeTablesReadOnly();
    mTablesReadOnly = true;
  } else {
    Status = ConvertPageAttributes(mProtection.Tables, BaseAddress, Length, Attributes, IsSet,
                                   Split, Modified);
  }
  if (Modified) FlushTlbs(!IsSet);
  return Status;
}

EFI_STATUS EFIAPI MmGetMemoryAttributes(const MM_MEMORY_ATTRIBUTE_PROTOCOL*,
                                        EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                        UINT64* Attributes) {
  return GetPageAttributes(mProtection.Tables, Base, Length, Attributes);
}
EFI_STATUS EFIAPI MmSetMemoryAttributes(const MM_MEMORY_ATTRIBUTE_PROTOCOL*,
                                        EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                        UINT64 Attributes) {
  return SetPageAttributes(Base, Length, Attributes);
}
EFI_STATUS EFIAPI MmClearMemoryAttributes(const MM_MEMORY_ATTRIBUTE_PROTOCOL*,
                                          EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                          UINT64 Attributes) {
  return ClearPageAttributes(Base, Length, Attributes);
}

}  // namespace

constinit const MM_MEMORY_ATTRIBUTE_PROTOCOL mMmMemoryAttribute{
    MmGetMemoryAttributes, MmSetMemoryAttributes, MmClearMemoryAttributes};

EFI_STATUS SetPageAttributes(UINT64 BaseAddress, UINT64 Length, UINT64 Attributes, bool* Split) {
  return ChangeAttributes(BaseAddress, Length, Attributes, true, Split);
}

EFI_STATUS ClearPageAttributes(UINT64 BaseAddress, UINT64 Length, UINT64 Attributes) {
  return ChangeAttributes(BaseAddress, Length, Attributes, false, nullptr);
}

void MapMissingPage(UINT64 Address) {
  if (!mTablesReadOnly) {
    MapOnDemand(mProtection.Tables, mFreeTablePages, Address, mNxForNewMappings);
  } else {
    const WriteProtectOff Writable;
    mTablesReadOnly = false;
    MapOnDemand(mProtection.Tables, mFreeTablePages, Address, mNxForNewMappings);
    MakeTablesReadOnly();
    mTablesReadOnly = true;
  }
  // A reclaim may have taken a mapping that this processor still caches.
  WriteCr3(ReadCr3());
}

void CaptureUefiMemoryMaps() {
  WriteDebugMessage(DEBUG_INFO, "GetUefiMemoryMap\n");
  CaptureMemoryMap();
  CaptureGcdMap();
  CaptureAttributesTable();
}

bool IsForbiddenAccess(UINT64 Address) {
  bool Forbidden = false;
  ForEachDescriptor(
      mUefiMemoryMap, MapCount(), mUefiDescriptorSize, [&](const EFI_MEMORY_DESCRIPTOR& Entry) {
        Forbidden |= IsProtectedType(Entry.Type) &&
                     Contains(Entry.PhysicalStart, Entry.NumberOfPages * EFI_PAGE_SIZE, Address);
      });
  for (const auto& Range : std::span{mGcdMemSpace, mGcdMemSpaceCount}) {
    Forbidden |= Contains(Range.BaseAddress, Range.Length, Address);
  }
  if (mUefiMemoryAttributesTable != nullptr) {
    ForEachDescriptor(
        EntriesOf(*mUefiMemoryAttributesTable), mUefiMemoryAttributesTable->NumberOfEntries,
        mUefiMemoryAttributesTable->DescriptorSize, [&](const EFI_MEMORY_DESCRIPTOR& Entry) {
          Forbidden |= IsReadOnlyRuntime(Entry) &&
                       Contains(Entry.PhysicalStart, Entry.NumberOfPages * EFI_PAGE_SIZE, Address);
        });
  }
  return Forbidden;
}

void ProtectAfterReadyToLock() {
  mInProtectionPass = true;
  PatchPageTables();
  if (ProtectImages()) {
    PatchSaveStateMaps();
    PatchGdtIdtMap();
  }
  SetUefiMemMapAttributes();
  WriteDebugMessage(DEBUG_INFO, "SetPageTableAttributes\n");
  {
    const WriteProtectOff Writable;
    MakeTablesReadOnly();
  }
  mTablesReadOnly = true;
  mInProtectionPass = false;
  if (mFlushAtEnd) FlushTlbOnAllProcessors();
  mFlushAtEnd = false;
  mSmmReadyToLock = false;
}
