#include "PageTables.h"

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Register/Paging.h>
#include <Uefi/Memory.h>

namespace {

constexpr UINT64 kTableBits = kPagePresent | kPageWritable | kPageUser | kPageAccessed | kPageDirty;
constexpr UINT64 kLargeBits = kTableBits | kPageLarge;
constexpr UINTN kBelow4GibDirectories = 4;
constexpr UINT64 kFrameMask = 0x000FFFFFFFFFF000;

UINT64* TableAt(UINT64 Entry, UINT64 EncryptionMask) {
  return ToPointer<UINT64>(Entry & ~EncryptionMask & kFrameMask);
}

// The table behind Entry, which is made if it is absent.
UINT64* TableBehind(UINT64& Entry, const MM_PAGING& Paging) {
  if ((Entry & kPagePresent) == 0) {
    void* const Table = Paging.Allocate(1);
    if (Table == nullptr) return nullptr;
    Entry = ToAddress(Table) | Paging.EncryptionMask | kTableBits;
  }
  return TableAt(Entry, Paging.EncryptionMask);
}

// 4 KiB tables for the 2 MiB regions that hold guard pages.
void MapStackGuards(const MM_PAGING& Paging, UINT64* Directories, UINT64* Tables, UINT64 Low,
                    UINT64 High) {
  const UINT64 StacksEnd = Paging.Stacks + Paging.StackSize * Paging.CpuCount - 1;
  UINT64 GuardPage = Paging.Stacks + EFI_PAGE_SIZE;
  for (UINT64 Region = Low; Region <= High; Region += 2_MiB, Tables += kPageTableEntries) {
    Directories[Region / 2_MiB] = ToAddress(Tables) | Paging.EncryptionMask | kTableBits;
    for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
      const UINT64 Address = Region + Index * EFI_PAGE_SIZE;
      if (Address != GuardPage) {
        Tables[Index] = Address | Paging.EncryptionMask | kTableBits;
        continue;
      }
      Tables[Index] = Address | Paging.EncryptionMask;
      GuardPage += Paging.StackSize;
      if (GuardPage > StacksEnd) GuardPage = 0;
    }
  }
}

// Fills the tables above 4 GiB, each address mapped to itself.
bool MapAbove4Gib(const MM_PAGING& Paging, UINT64* Root, UINT64* FirstDirectoryPointers) {
  ASSERT(Paging.PhysicalAddressBits <= 52);
  unsigned Width = Paging.PhysicalAddressBits;
  if (!Paging.FiveLevel && Width > 48) Width = 48;
  const UINTN Pml5Entries = Width > 48 ? UINTN{1} << (Width - 48) : 1;
  if (Width > 48) Width = 48;
  const UINTN Pml4Entries = Width > 39 ? UINTN{1} << (Width - 39) : 1;
  if (Width > 39) Width = 39;
  ASSERT_TEXT(Width > 30, "mPhysicalAddressBits > 30");
  const UINTN PointerEntries = UINTN{1} << (Width - 30);

  for (UINTN Pml5 = 0; Pml5 < Pml5Entries; ++Pml5) {
    UINT64* const Pml4 = Paging.FiveLevel ? TableBehind(Root[Pml5], Paging) : Root;
    if (Pml4 == nullptr) return false;
    for (UINTN Pml4Index = 0; Pml4Index < Pml4Entries; ++Pml4Index) {
      UINT64* const Pointers = TableBehind(Pml4[Pml4Index], Paging);
      if (Pointers == nullptr) return false;
      const UINT64 Base = (UINT64{Pml5} << 48) + (UINT64{Pml4Index} << 39);
      const UINTN First = Pointers == FirstDirectoryPointers ? kBelow4GibDirectories : 0;
      const UINTN Count = Paging.Has1GiBPages ? kPageTableEntries : PointerEntries;
      for (UINTN Index = First; Index < Count; ++Index) {
        const UINT64 Address = Base + (UINT64{Index} << 30);
        if (Paging.Has1GiBPages) {
          Pointers[Index] = Address | Paging.EncryptionMask | kLargeBits;
          continue;
        }
        UINT64* const Directory = TableBehind(Pointers[Index], Paging);
        if (Directory == nullptr) return false;
        for (UINTN Entry = 0; Entry < kPageTableEntries; ++Entry) {
          Directory[Entry] = (Address + Entry * 2_MiB) | Paging.EncryptionMask | kLargeBits;
        }
      }
    }
  }
  return true;
}

constexpr UINT64 kAllowedAttributes =
    EFI_MEMORY_RP | EFI_MEMORY_XP | EFI_MEMORY_RO | Bit(18) | Bit(19);

UINT64 AttributesOf(UINT64 Entry) {
  UINT64 Attributes = 0;
  if ((Entry & kPagePresent) == 0) Attributes |= EFI_MEMORY_RP;
  if ((Entry & kPageWritable) == 0) Attributes |= EFI_MEMORY_RO;
  if ((Entry & kPageNoExecute) != 0) Attributes |= EFI_MEMORY_XP;
  return Attributes;
}

UINT64 ChangedEntry(UINT64 Entry, UINT64 Attributes, bool IsSet, bool XdSupported) {
  if ((Attributes & EFI_MEMORY_RP) != 0) {
    Entry = IsSet ? Entry & ~kPagePresent : Entry | kPagePresent;
  }
  if ((Attributes & EFI_MEMORY_RO) != 0) {
    Entry = IsSet ? Entry & ~(kPageWritable | kPageDirty) : Entry | kPageWritable;
  }
  if ((Attributes & EFI_MEMORY_XP) != 0 && XdSupported) {
    Entry = IsSet ? Entry | kPageNoExecute : Entry & ~kPageNoExecute;
  }
  return Entry;
}

}  // namespace

bool SplitLargePage(const PAGE_TABLE_VIEW& Tables, UINT64& Entry, UINTN Level) {
  ASSERT_TEXT(Level == 2 || Level == 3, "PageAttribute == Page2M || PageAttribute == Page1G");
  auto* const Table = static_cast<UINT64*>(Tables.Allocate(1));
  if (Table == nullptr) return false;
  const UINT64 Base = Entry & ~Tables.EncryptionMask & kFrameMask & ~(PageSizeAtLevel(Level) - 1);
  const UINT64 Kept = Level == 3 ? (Entry & (kTableBits | kPageNoExecute)) | kPageLarge
                                 : Entry & (kTableBits | kPageNoExecute);
  for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
    Table[Index] = (Base + Index * PageSizeAtLevel(Level - 1)) | Kept | Tables.EncryptionMask;
  }
  WriteDebugMessage(DEBUG_VERBOSE, "Split - 0x%x\n", ToAddress(Table));
  Entry = ToAddress(Table) | Tables.EncryptionMask | kTableBits;
  return true;
}

UINT64* TableOfEntry(const PAGE_TABLE_VIEW& Tables, UINT64 Entry) {
  return TableAt(Entry, Tables.EncryptionMask);
}

UINT64 BuildBelow4GibPageTable(const MM_PAGING& Paging) {
  const UINT64 StacksEnd = Paging.Stacks + Paging.StackSize * Paging.CpuCount - 1;
  const UINT64 Low = AlignDown(Paging.Stacks + EFI_PAGE_SIZE, 2_MiB);
  const UINT64 High = AlignDown(StacksEnd + 2 * EFI_PAGE_SIZE - Paging.StackSize, 2_MiB);
  const UINTN Pages = (High - Low) / 2_MiB + 6;
  auto* const Pointers = static_cast<UINT64*>(Paging.Allocate(Pages));
  if (Pointers == nullptr) return 0;
  UINT64* const Directories = Pointers + kPageTableEntries;
  for (UINTN Index = 0; Index < kBelow4GibDirectories; ++Index) {
    Pointers[Index] =
        ToAddress(Directories + Index * kPageTableEntries) | Paging.EncryptionMask | kTableBits;
  }
  for (UINTN Index = 0; Index < kBelow4GibDirectories * kPageTableEntries; ++Index) {
    Directories[Index] = Index * 2_MiB | Paging.EncryptionMask | kLargeBits;
  }
  MapStackGuards(Paging, Directories, Directories + kBelow4GibDirectories * kPageTableEntries, Low,
                 High);
  return ToAddress(Pointers);
}

UINT64 BuildMmPageTables(const MM_PAGING& Paging) {
  const UINT64 Below4Gib = BuildBelow4GibPageTable(Paging);
  if (Below4Gib == 0) return 0;
  auto* const Pointers = ToPointer<UINT64>(Below4Gib);
  for (UINTN Index = 0; Index < kBelow4GibDirectories; ++Index) Pointers[Index] |= kPageNoReclaim;

  auto* const Pml4 = static_cast<UINT64*>(Paging.Allocate(1));
  if (Pml4 == nullptr) return 0;
  Pml4[0] = Below4Gib | Paging.EncryptionMask | kTableBits |
            UINT64{kBelow4GibDirectories - 1} << kSubEntryCountShift;
  UINT64* Root = Pml4;
  if (Paging.FiveLevel) {
    Root = static_cast<UINT64*>(Paging.Allocate(1));
    if (Root == nullptr) return 0;
    Root[0] =
        ToAddress(Pml4) | Paging.EncryptionMask | kTableBits | UINT64{1} << kSubEntryCountShift;
  }
  return MapAbove4Gib(Paging, Root, Pointers) ? ToAddress(Root) : 0;
}

UINT64* LookupPageEntry(const PAGE_TABLE_VIEW& Tables, UINT64 Address, UINTN& Level) {
  UINT64* Table = ToPointer<UINT64>(Tables.Root & kFrameMask);
  for (Level = Tables.FiveLevel ? 5 : 4;; --Level) {
    UINT64& Entry = Table[PageIndexAtLevel(Address, Level)];
    if (Entry == 0 && !(Level == 1 && Address < EFI_PAGE_SIZE)) {
      Level = 0;
      return nullptr;
    }
    if (Level == 1 || ((Level == 2 || Level == 3) && (Entry & kPageLarge) != 0)) return &Entry;
    Table = TableAt(Entry, Tables.EncryptionMask);
  }
}

EFI_STATUS ConvertPageAttributes(const PAGE_TABLE_VIEW& Tables, UINT64 BaseAddress, UINT64 Length,
                                 UINT64 Attributes, bool IsSet, bool* Split, bool& Modified) {
  ASSERT(Attributes != 0);
  ASSERT_TEXT((Attributes & ~kAllowedAttributes) == 0,
              "(Attributes & ~(0x0000000000002000ULL | 0x0000000000004000ULL | "
              "0x0000000000020000ULL | 0x0000000000040000ULL | 0x0000000000080000ULL)) == 0");
  ASSERT_TEXT(IsAligned(BaseAddress, EFI_PAGE_SIZE), "(BaseAddress & (0x00001000 - 1)) == 0");
  ASSERT_TEXT(IsAligned(Length, EFI_PAGE_SIZE), "(Length & (0x00001000 - 1)) == 0");
  if (Length == 0) return EFI_INVALID_PARAMETER;
  const UINT64 Max = (UINT64{1} << Tables.PhysicalAddressBits) - 1;
  if (BaseAddress > Max || Length > Max || BaseAddress > Max - Length + 1) return EFI_UNSUPPORTED;

  if (Split != nullptr) *Split = false;
  Modified = false;
  while (Length > 0) {
    UINTN Level = 0;
    UINT64* const Entry = LookupPageEntry(Tables, BaseAddress, Level);
    if (Entry == nullptr) return EFI_UNSUPPORTED;
    const UINT64 Size = PageSizeAtLevel(Level);
    if (!IsAligned(BaseAddress, Size) || Length < Size) {
      // A 1 GiB page always becomes 2 MiB pages; the next round splits one of them further if
      // the range needs 4 KiB pages.
      if (!SplitLargePage(Tables, *Entry, Level)) return EFI_UNSUPPORTED;
      if (Split != nullptr) *Split = true;
      Modified = true;
      continue;
    }
    const UINT64 Changed = ChangedEntry(*Entry, Attributes, IsSet, Tables.XdSupported);
    if (Changed != *Entry) {
      WriteDebugMessage(DEBUG_VERBOSE, "ConvertPageEntryAttribute 0x%lx", *Entry);
      WriteDebugMessage(DEBUG_VERBOSE, "->0x%lx\n", Changed);
      *Entry = Changed;
      Modified = true;
    }
    BaseAddress += Size;
    Length -= Size;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GetPageAttributes(const PAGE_TABLE_VIEW& Tables, UINT64 BaseAddress, UINT64 Length,
                             UINT64* Attributes) {
  if (Length < EFI_PAGE_SIZE || Attributes == nullptr) return EFI_INVALID_PARAMETER;
  const UINT64 End = BaseAddress + Length;
  bool First = true;
  UINT64 Previous = 0;
  for (UINT64 Address = BaseAddress; Address < End;) {
    UINTN Level = 0;
    const UINT64* const Entry = LookupPageEntry(Tables, Address, Level);
    if (Entry == nullptr) return EFI_UNSUPPORTED;
    *Attributes = AttributesOf(*Entry);
    if (!First && *Attributes != Previous) return EFI_NO_MAPPING;
    First = false;
    Previous = *Attributes;
    Address = AlignDown(Address, PageSizeAtLevel(Level)) + PageSizeAtLevel(Level);
  }
  return EFI_SUCCESS;
}
