#include "IdentityMap.h"

#include <algorithm>

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Register/Paging.h>

namespace {

constexpr UINT64 kTableFlags = kPagePresent | kPageWritable;

struct Range : ADDRESS_RANGE {
  bool Meets(UINT64 Base, UINT64 Size) const { return First < Base + Size && Base < End; }
  // How many pages of this size the range touches.
  UINT64 PagesTouched(UINT64 Size) const {
    return (AlignUp(End, Size) - AlignDown(First, Size)) / Size;
  }
};

class Builder {
 public:
  Builder(const IDENTITY_MAP_LAYOUT& Layout, void* Pages)
      : mLayout(Layout), mNext(static_cast<UINT64*>(Pages)) {
    if (Layout.NoExecute) mNoExecute = Range{*Layout.NoExecute};
  }

  UINT64 Build() {
    UINT64* const Root = NewTable();
    const UINT64 Limit = Bit(mLayout.AddressWidth);
    for (UINT64 Base = 0; Base < Limit; Base += PageSizeAtLevel(4)) {
      Root[PageIndexAtLevel(Base, 4)] = TableEntry(BuildDirectoryPointers(Base, Limit));
    }
    return ToAddress(Root);
  }

 private:
  UINT64* NewTable() {
    UINT64* const Table = mNext;
    mNext += kPageTableEntries;
    ZeroMem(Table, EFI_PAGE_SIZE);
    return Table;
  }

  UINT64 TableEntry(const UINT64* Table) const {
    return ToAddress(Table) | kTableFlags | mLayout.EncryptionMask;
  }

  // A page of Size that keeps the no-execute range's attribute wholly, or else nullopt.
  std::optional<UINT64> Leaf(UINT64 Base, UINT64 Size, bool IsLarge) const {
    const bool Touched = mNoExecute && mNoExecute->Meets(Base, Size);
    const bool Inside = Touched && mNoExecute->First <= Base && Base + Size <= mNoExecute->End;
    if (Touched && !Inside && Size > EFI_PAGE_SIZE) return std::nullopt;
    return Base | kTableFlags | mLayout.EncryptionMask | (IsLarge ? kPageLarge : 0) |
           (Touched ? kPageNoExecute : 0);
  }

  UINT64* BuildDirectoryPointers(UINT64 First, UINT64 Limit) {
    UINT64* const Table = NewTable();
    const UINT64 End = std::min(First + PageSizeAtLevel(4), Limit);
    for (UINT64 Base = First; Base < End; Base += PageSizeAtLevel(3)) {
      const auto Large = mLayout.Use1GiBPages ? Leaf(Base, PageSizeAtLevel(3), true) : std::nullopt;
      Table[PageIndexAtLevel(Base, 3)] = Large ? *Large : TableEntry(BuildDirectory(Base));
    }
    return Table;
  }

  UINT64* BuildDirectory(UINT64 First) {
    UINT64* const Table = NewTable();
    for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
      const UINT64 Base = First + Index * PageSizeAtLevel(2);
      const auto Large = Leaf(Base, PageSizeAtLevel(2), true);
      Table[Index] = Large ? *Large : TableEntry(BuildPageTable(Base));
    }
    return Table;
  }

  UINT64* BuildPageTable(UINT64 First) {
    UINT64* const Table = NewTable();
    for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
      Table[Index] = *Leaf(First + Index * EFI_PAGE_SIZE, EFI_PAGE_SIZE, false);
    }
    return Table;
  }

  const IDENTITY_MAP_LAYOUT& mLayout;
  std::optional<Range> mNoExecute;
  UINT64* mNext;
};

}  // namespace

UINTN IdentityMapPages(const IDENTITY_MAP_LAYOUT& Layout) {
  ASSERT(Layout.AddressWidth >= 30 && Layout.AddressWidth <= 48);
  const UINT64 Gigabytes = Bit(Layout.AddressWidth) / PageSizeAtLevel(3);
  const UINT64 Pointers = AlignUp(Gigabytes, kPageTableEntries) / kPageTableEntries;
  UINT64 Directories = Layout.Use1GiBPages ? 0 : Gigabytes;
  UINT64 Tables = 0;
  if (Layout.NoExecute) {
    const Range NoExecute{*Layout.NoExecute};
    if (Layout.Use1GiBPages) Directories += NoExecute.PagesTouched(PageSizeAtLevel(3));
    Tables = NoExecute.PagesTouched(PageSizeAtLevel(2));
  }
  return 1 + Pointers + Directories + Tables;
}

UINT64 BuildIdentityMap(const IDENTITY_MAP_LAYOUT& Layout, void* Pages) {
  ASSERT(IsAligned(ToAddress(Pages), EFI_PAGE_SIZE));
  return Builder{Layout, Pages}.Build();
}
