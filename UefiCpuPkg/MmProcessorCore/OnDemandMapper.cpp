#include "OnDemandMapper.h"

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Register/Paging.h>

namespace {

constexpr UINT64 kTableBits = kPagePresent | kPageWritable | kPageUser | kPageAccessed | kPageDirty;
constexpr UINTN kDirectoryLevel = 2;
constexpr UINTN kMaxLevels = 5;
// The score of a table used since the last reclaim, above every counter value.
constexpr UINT64 kRecentlyUsed = 15;
constexpr UINT64 kNoCandidate = UINT64_MAX;

UINTN RootLevel(const PAGE_TABLE_VIEW& Tables) { return Tables.FiveLevel ? 5 : 4; }

UINT64* RootTable(const PAGE_TABLE_VIEW& Tables) { return TableOfEntry(Tables, Tables.Root); }

UINT64 SubEntryCount(UINT64 Entry) { return (Entry & kSubEntryCountMask) >> kSubEntryCountShift; }

UINT64 WithSubEntryCount(UINT64 Entry, UINT64 Count) {
  return (Entry & ~kSubEntryCountMask) | (Count << kSubEntryCountShift & kSubEntryCountMask);
}

void MarkUsed(UINT64& Entry) {
  Entry = (Entry & ~kAccessCounterMask) | kPageAccessed | kAccessCounterFull << kAccessCounterShift;
}

// The score of the table behind Entry, lowest for the one used least recently; each reclaim ages
// the counters that it reads.
UINT64 AgeAndScore(UINT64& Entry) {
  if ((Entry & kPageAccessed) != 0) {
    Entry = (Entry & ~(kPageAccessed | kAccessCounterMask)) | kAccessCounterFull
                                                                  << kAccessCounterShift;
    return kRecentlyUsed;
  }
  const UINT64 Counter = (Entry & kAccessCounterMask) >> kAccessCounterShift;
  if (Counter != 0) Entry = (Entry & ~kAccessCounterMask) | (Counter - 1) << kAccessCounterShift;
  return Counter;
}

bool IsTableEntry(UINT64 Entry, UINTN Level) {
  return (Entry & kPagePresent) != 0 && Level > 1 && (Level > 3 || (Entry & kPageLarge) == 0);
}

// The tables that map Address now, from the root down to its page directory where that exists.
struct TABLE_PATH {
  UINT64* Tables[kMaxLevels];
  UINTN Count;

  bool Holds(const UINT64* Table) const {
    for (UINTN Index = 0; Index < Count; ++Index) {
      if (Tables[Index] == Table) return true;
    }
    return false;
  }
};

TABLE_PATH PathOf(const PAGE_TABLE_VIEW& Tables, UINT64 Address) {
  TABLE_PATH Path{{RootTable(Tables)}, 1};
  for (UINTN Level = RootLevel(Tables); Level > kDirectoryLevel; --Level) {
    const UINT64 Entry = Path.Tables[Path.Count - 1][PageIndexAtLevel(Address, Level)];
    if (!IsTableEntry(Entry, Level)) break;
    Path.Tables[Path.Count++] = TableOfEntry(Tables, Entry);
  }
  return Path;
}

// A table that holds no tables itself can be given back whole.
bool HoldsNoTables(const UINT64* Table, UINTN Level) {
  for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
    if (IsTableEntry(Table[Index], Level)) return false;
  }
  return true;
}

// The entries from the root down to a table: Parents[d] lies in table Owners[d] and points to
// Owners[d + 1].
struct TABLE_CHAIN {
  UINT64* Owners[kMaxLevels];
  UINT64* Parents[kMaxLevels];
  UINTN Depth;  // Of the table that holds the candidate's entry.
};

struct RECLAIM_SEARCH {
  const PAGE_TABLE_VIEW& Tables;
  const TABLE_PATH& Path;
  TABLE_CHAIN Chain;
  TABLE_CHAIN Best;
  UINT64* BestEntry = nullptr;
  UINT64 BestScore = kNoCandidate;

  void Consider(UINT64& Entry) {
    if (Path.Holds(TableOfEntry(Tables, Entry))) return;
    const UINT64 Score = AgeAndScore(Entry);
    if (Score >= BestScore) return;
    BestScore = Score;
    BestEntry = &Entry;
    Best = Chain;
  }

  void Scan(UINT64* Table, UINTN Level) {
    Chain.Owners[Chain.Depth] = Table;
    for (UINTN Index = 0; Index < kPageTableEntries; ++Index) {
      UINT64& Entry = Table[Index];
      if ((Entry & kPageNoReclaim) != 0 || !IsTableEntry(Entry, Level)) continue;
      UINT64* const Child = TableOfEntry(Tables, Entry);
      if (Level == kDirectoryLevel || HoldsNoTables(Child, Level - 1)) {
        Consider(Entry);
        continue;
      }
      Chain.Parents[Chain.Depth++] = &Entry;
      Scan(Child, Level - 1);
      --Chain.Depth;
    }
  }
};

void GiveBack(FREE_TABLE_PAGES& FreePages, UINT64* Table) {
  FreePages.PushBack(*reinterpret_cast<FREE_TABLE_PAGE*>(Table));
}

UINT64* TakeFreePage(const PAGE_TABLE_VIEW& Tables, FREE_TABLE_PAGES& FreePages, UINT64 Address) {
  if (FreePages.IsEmpty()) ReclaimPageTable(Tables, FreePages, Address);
  FREE_TABLE_PAGE* const Page = FreePages.First();
  FREE_TABLE_PAGES::Remove(*Page);
  return static_cast<UINT64*>(ZeroMem(Page, EFI_PAGE_SIZE));
}

}  // namespace

void ReclaimPageTable(const PAGE_TABLE_VIEW& Tables, FREE_TABLE_PAGES& FreePages, UINT64 Address) {
  const TABLE_PATH Path = PathOf(Tables, Address);
  RECLAIM_SEARCH Search{Tables, Path, {}, {}};
  Search.Scan(RootTable(Tables), RootLevel(Tables));
  ASSERT_TEXT(Search.BestEntry != nullptr, "MinAcc != (UINT64)-1");

  GiveBack(FreePages, TableOfEntry(Tables, *Search.BestEntry));
  *Search.BestEntry = 0;
  // A parent whose count was 0 held only the table just given back.
  const TABLE_CHAIN& Chain = Search.Best;
  for (UINTN Depth = Chain.Depth; Depth > 0; --Depth) {
    UINT64& Parent = *Chain.Parents[Depth - 1];
    const UINT64 Count = SubEntryCount(Parent);
    if (Count == 0 && !Path.Holds(Chain.Owners[Depth])) {
      GiveBack(FreePages, Chain.Owners[Depth]);
      Parent = 0;
      continue;
    }
    if (Count != 0) Parent = WithSubEntryCount(Parent, Count - 1);
    break;
  }
}

void MapOnDemand(const PAGE_TABLE_VIEW& Tables, FREE_TABLE_PAGES& FreePages, UINT64 Address,
                 bool NoExecute) {
  UINT64* Table = RootTable(Tables);
  // The entry above the table that gains an entry counts it; a new table starts at 0, for one.
  UINT64* Counted = nullptr;
  for (UINTN Level = RootLevel(Tables); Level > kDirectoryLevel; --Level) {
    UINT64& Entry = Table[PageIndexAtLevel(Address, Level)];
    if ((Entry & kPagePresent) == 0) {
      UINT64* const NewTable = TakeFreePage(Tables, FreePages, Address);
      Entry = ToAddress(NewTable) | Tables.EncryptionMask | kTableBits;
    } else if (IsTableEntry(Entry, Level)) {
      Counted = &Entry;
    } else {
      Table = nullptr;  // A 1 GiB page maps Address already.
      break;
    }
    MarkUsed(Entry);
    Table = TableOfEntry(Tables, Entry);
  }

  UINT64* const Directory =
      Table != nullptr ? &Table[PageIndexAtLevel(Address, kDirectoryLevel)] : nullptr;
  if (Directory == nullptr || (*Directory & kPagePresent) != 0) {
    WriteDebugMessage(DEBUG_ERROR, "PageTable = %lx, PTIndex = %x, PageTable[PTIndex] = %lx\n",
                      ToAddress(Table), PageIndexAtLevel(Address, kDirectoryLevel),
                      Directory != nullptr ? *Directory : 0);
    WriteDebugMessage(DEBUG_ERROR, "New page table overlapped with old page table!\n");
    ASSERT_TEXT(false, "Directory entry of the page not present");
    return;
  }
  *Directory = AlignDown(Address, 2_MiB) | Tables.EncryptionMask | kTableBits | kPageLarge |
               (NoExecute ? kPageNoExecute : 0);
  if (Counted != nullptr) *Counted = WithSubEntryCount(*Counted, SubEntryCount(*Counted) + 1);
}
