// The encryption bit in four-level page tables, set or cleared page by page. A large page that the
// range covers only in part is split first, into a table that keeps its attributes.
#include <Library/AllocationLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemEncryptSevLib.h>
#include <Register/Paging.h>

namespace {

constexpr UINTN kRootLevel = 4;
constexpr UINT64 kTableEntryAttributes = kPagePresent | kPageWritable | kPageAccessed;
// What a leaf keeps when it is split: the low flags and no-execute, not the page-size bit.
constexpr UINT64 kLeafAttributes = (0xFFF & ~kPageLarge) | kPageNoExecute;

class PageTables {
 public:
  PageTables(UINT64 Root, UINT64 EncryptionMask)
      : mRoot(Root), mMask(EncryptionMask), mAddressMask(kPageAddressMask & ~EncryptionMask) {}

  EFI_STATUS Change(UINT64 Address, UINT64 End, SevMode Mode) {
    while (Address < End) {
      UINT64 Step = 0;
      RETURN_IF_ERROR(ChangeAt(Address, End, Mode, Step));
      Address += Step;
    }
    return EFI_SUCCESS;
  }

 private:
  UINT64* Table(UINT64 Entry) const { return AtPhysical<UINT64>(Entry & mAddressMask); }

  // Changes the largest page at Address that lies inside [Address, End); Step is its size.
  EFI_STATUS ChangeAt(UINT64 Address, UINT64 End, SevMode Mode, UINT64& Step) {
    UINT64* Entries = AtPhysical<UINT64>(mRoot);
    for (UINTN Level = kRootLevel;; --Level) {
      UINT64& Entry = Entries[PageIndexAtLevel(Address, Level)];
      if ((Entry & kPagePresent) == 0) return EFI_NO_MAPPING;
      const bool IsLeaf = Level == 1 || (Level <= 3 && (Entry & kPageLarge) != 0);
      if (IsLeaf) {
        const UINT64 PageSize = PageSizeAtLevel(Level);
        if (IsAligned(Address, PageSize) && End - Address >= PageSize) {
          Entry = Mode == SevMode::Encrypt ? Entry | mMask : Entry & ~mMask;
          Step = PageSize;
          return EFI_SUCCESS;
        }
        RETURN_IF_ERROR(Split(Entry, Level));
      }
      Entries = Table(Entry);
    }
  }

  EFI_STATUS Split(UINT64& Entry, UINTN Level) {
    auto* const Child = static_cast<UINT64*>(AllocPages(1));
    if (Child == nullptr) return EFI_OUT_OF_RESOURCES;
    const UINT64 ChildSize = PageSizeAtLevel(Level - 1);
    const UINT64 Base = AlignDown(Entry & mAddressMask, PageSizeAtLevel(Level));
    const UINT64 Attributes =
        (Entry & (kLeafAttributes | mMask)) | (Level - 1 > 1 ? kPageLarge : 0);
    for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
      Child[Index] = (Base + Index * ChildSize) | Attributes;
    }
    Entry = ToAddress(Child) | kTableEntryAttributes | (Entry & mMask);
    return EFI_SUCCESS;
  }

  UINT64 mRoot;
  UINT64 mMask;
  UINT64 mAddressMask;
};

}  // namespace

EFI_STATUS SetMemoryEncDec(UINT64 Cr3BaseAddress, UINT64 Address, UINTN Length, SevMode Mode,
                           bool CacheFlush) {
  WriteDebugMessage(DEBUG_VERBOSE,
                    "%a:%a: Cr3Base=0x%Lx Physical=0x%Lx Length=0x%Lx Mode=%a CacheFlush=%u\n",
                    gImageBaseName, __func__, Cr3BaseAddress, Address, Length,
                    Mode == SevMode::Encrypt ? "Encrypt" : "Decrypt", CacheFlush);
  const UINT64 Mask = GetSevEncryptionMask();
  if (Mask == 0) return EFI_ACCESS_DENIED;
  if (Length == 0) return EFI_INVALID_PARAMETER;
  // Lines written back later with the other key would be garbage.
  if (CacheFlush) WriteBackInvalidateCaches();

  const UINT64 Current = ReadCr3() & kPageAddressMask & ~Mask;
  const UINT64 Root = Cr3BaseAddress == 0 ? Current : Cr3BaseAddress;
  PageTables Tables{Root, Mask};
  const EFI_STATUS Status = Tables.Change(AlignDown(Address, EFI_PAGE_SIZE),
                                          AlignUp(Address + Length, EFI_PAGE_SIZE), Mode);
  if (Root == Current) ReloadCr3();
  return Status;
}
