// Setting and clearing the encryption bit of AMD SEV over a range of the current page tables.
#include "VirtualMemory.h"

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Register/Cpuid.h>

namespace {

constexpr const CHAR8* kRoutine = "SetMemoryEncDec";
constexpr UINTN kRootLevel = 4;
constexpr UINTN kLevel2M = 2, kLevel1G = 3;
constexpr UINT64 kTableEntryBits = kPagePresent | kPageWritable;

UINT64* TableAt(UINT64 Address) { return AtPhysical<UINT64>(Address & ~(EFI_PAGE_SIZE - 1)); }
UINT64* EntryFor(UINT64 Table, UINT64 Address, UINTN Level) {
  return &TableAt(EntryAddress(Table))[PageIndexAtLevel(Address, Level)];
}
bool IsPresent(UINT64 Entry) { return (Entry & kPagePresent) != 0; }
bool IsLeaf(UINT64 Entry, UINTN Level) { return Level == 1 || (Entry & kPageLarge) != 0; }

const CHAR8* NameOf(SevMode Mode) { return Mode == SevMode::Encrypt ? "Encrypt" : "Decrypt"; }

void SetEncryption(UINT64& Entry, SevMode Mode) {
  const UINT64 Mask = GetSevEncryptionMask();
  Entry = Mode == SevMode::Encrypt ? Entry | Mask : Entry & ~Mask;
}

// A new table whose 512 entries map the same as one entry of the level above.
void FillTable(UINT64* Table, UINT64 Base, UINTN Level) {
  const UINT64 Flags = GetSevEncryptionMask() | kTableEntryBits | (Level > 1 ? kPageLarge : 0);
  for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
    Table[Index] = (Base + Index * PageSizeAtLevel(Level)) | Flags;
  }
}

void SplitPage1GTo2M(UINT64 PhysicalBase, UINT64* PageEntry1G) {
  const UINT64 Page = AllocatePageTableMemory(1);
  ASSERT_TEXT(Page != 0, "PageDirectoryEntry != ((void *) 0)");
  if (Page == 0) return;
  ASSERT_TEXT((*PageEntry1G & GetSevEncryptionMask()) != 0,
              "*PageEntry1G & GetMemEncryptionAddressMask ()");
  FillTable(TableAt(Page), PhysicalBase, kLevel2M);
  *PageEntry1G = Page | GetSevEncryptionMask() | kTableEntryBits;
}

void FlushCaches(UINT64 Address, UINTN Length) {
  ASSERT_TEXT(Length - 1 <= ~UINT64{0} - Address,
              "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Address)");
  const CPUID_RESULT Version = Cpuid(CPUID_VERSION_INFO);
  if ((Version.Edx & kCpuidEdxClflush) == 0) {
    WriteBackInvalidateCaches();
    return;
  }
  const UINTN LineSize = (Version.Ebx >> 8 & 0xFF) * 8;
  for (UINT64 Line = AlignDown(Address, LineSize); Line < Address + Length; Line += LineSize) {
    FlushCacheLine(Line);
  }
}

// Changes one entry's bit, or splits it and returns false.
enum class Step { Done, Split, Unmapped };

Step ChangeRange(UINT64 Root, UINT64& Address, UINTN& Length, SevMode Mode) {
  static constexpr const CHAR8* kMissing[] = {nullptr, "bad PTE", "bad PDE", "bad PDPE",
                                              "bad PML4"};
  UINT64 Table = Root;
  for (UINTN Level = kRootLevel;; --Level) {
    UINT64* const Entry = EntryFor(Table, Address, Level);
    if (!IsPresent(*Entry)) {
      SEV_MESSAGE(DEBUG_ERROR, kRoutine, "%a for Physical=0x%Lx\n", kMissing[Level], Address);
      return Step::Unmapped;
    }
    if (!IsLeaf(*Entry, Level)) {
      Table = *Entry;
      continue;
    }
    const UINT64 PageSize = PageSizeAtLevel(Level);
    if (IsAligned(Address, PageSize) && Length >= PageSize) {
      SetEncryption(*Entry, Mode);
      if (Level == kLevel1G)
        SEV_MESSAGE(DEBUG_VERBOSE, kRoutine, "updated 1GB entry for Physical=0x%Lx\n", Address);
      Address += PageSize;
      Length -= PageSize;
      return Step::Done;
    }
    const UINT64 Base = AlignDown(EntryAddress(*Entry), PageSize);
    if (Level == kLevel1G) {
      SEV_MESSAGE(DEBUG_VERBOSE, kRoutine, "splitting 1GB page for Physical=0x%Lx\n", Address);
      SplitPage1GTo2M(Base, Entry);
    } else {
      SEV_MESSAGE(DEBUG_VERBOSE, kRoutine, "splitting 2MB page for Physical=0x%Lx\n", Address);
      SplitLargePageTo4K(Base, Entry);
    }
    return Step::Split;
  }
}

// Makes the page tables in the pool read-only, splitting a 1 GiB page that maps a block of it.
void ProtectPool(UINT64 Root) {
  struct Walk {
    UINT64 Root;
  } Context{Root};
  ForEachPageTablePool(
      [](UINT64 Base, UINT64 Size, void* Opaque) {
        const UINT64 RootTable = static_cast<Walk*>(Opaque)->Root;
        for (UINT64 Address = Base; Address < Base + Size; Address += PageSizeAtLevel(kLevel2M)) {
          UINT64 Table = RootTable;
          for (UINTN Level = kRootLevel; Level >= 1; --Level) {
            UINT64* const Entry = EntryFor(Table, Address, Level);
            if (!IsPresent(*Entry)) break;
            if (!IsLeaf(*Entry, Level)) {
              Table = *Entry;
              continue;
            }
            const UINT64 PageSize = PageSizeAtLevel(Level);
            if (PageSize <= PageSizeAtLevel(kLevel2M)) {
              const UINTN First = PageIndexAtLevel(Address, Level);
              for (UINTN Index = First; Index < First + PageSizeAtLevel(kLevel2M) / PageSize;
                   ++Index) {
                ASSERT_TEXT(Index < kPageTableEntries, "Index < 0x00001000/sizeof (UINT64)");
                TableAt(EntryAddress(Table))[Index] &= ~kPageWritable;
              }
              break;
            }
            ASSERT(Level > 1);
            const UINT64 Page = AllocatePageTableMemory(1);
            ASSERT_TEXT(Page != 0, "NewPageTable != ((void *) 0)");
            if (Page == 0) break;
            FillTable(TableAt(Page), AlignDown(EntryAddress(*Entry), PageSize), Level - 1);
            *Entry = Page | GetSevEncryptionMask() | kTableEntryBits;
            Table = *Entry;
          }
        }
      },
      &Context);
}

}  // namespace

void SplitLargePageTo4K(UINT64 PhysicalBase, UINT64* PageEntry2M) {
  const UINT64 Page = AllocatePageTableMemory(1);
  ASSERT_TEXT(Page != 0, "PageTableEntry != ((void *) 0)");
  if (Page == 0) return;
  ASSERT_TEXT((*PageEntry2M & GetSevEncryptionMask()) != 0, "*PageEntry2M & AddressEncMask");
  FillTable(TableAt(Page), PhysicalBase, 1);
  *PageEntry2M = Page | GetSevEncryptionMask() | kTableEntryBits;
}

EFI_STATUS SetMemoryEncDec(UINT64 Cr3BaseAddress, UINT64 Address, UINTN Length, SevMode Mode,
                           bool CacheFlush) {
  if (GetSevEncryptionMask() == 0) return EFI_ACCESS_DENIED;
  SEV_MESSAGE(DEBUG_VERBOSE, kRoutine,
              "Cr3Base=0x%Lx Physical=0x%Lx Length=0x%Lx Mode=%a CacheFlush=%u\n", Cr3BaseAddress,
              Address, Length, NameOf(Mode), CacheFlush);
  if (Length == 0) return EFI_INVALID_PARAMETER;
  if (CacheFlush) FlushCaches(Address, Length);

  // The page tables are read-only, and the walk writes them.
  const bool WriteProtected = (ReadCr0() & CR0_WP) != 0;
  if (WriteProtected) WriteCr0(ReadCr0() & ~CR0_WP);
  const UINT64 Root = Cr3BaseAddress != 0 ? Cr3BaseAddress : ReadCr3();

  EFI_STATUS Status = EFI_SUCCESS;
  while (Length > 0) {
    if (ChangeRange(Root, Address, Length, Mode) == Step::Unmapped) {
      Status = EFI_NO_MAPPING;
      break;
    }
  }
  if (!EFI_ERROR(Status)) {
    if (WriteProtected) ProtectPool(Root);
    WriteCr3(ReadCr3());
  }
  if (WriteProtected) WriteCr0(ReadCr0() | CR0_WP);
  return Status;
}
