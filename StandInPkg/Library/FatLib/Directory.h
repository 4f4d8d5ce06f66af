// The entries of one directory.
#pragma once

#include "Chain.h"
#include "Name.h"

namespace Fat {

// The slots are held in memory with an index of their names, so that a look-up does not depend on
// the directory's size. Changes go to the volume at once. An entry is known by the number of the
// slot that holds its short name.
class Directory {
 public:
  explicit Directory(Chain& Storage) : mStorage(Storage) {}

  EFI_STATUS Load();

  const DirectoryEntry& At(UINTN Slot) const { return mSlots[Slot]; }

  // The first file or directory at or after a slot, "." and ".." included.
  std::optional<UINTN> NextEntry(UINTN Slot) const;
  bool IsEmpty() const;

  // The long name, or else the short one.
  void GetName(UINTN Slot, NameBuffer& Name) const;

  // By long or short name, in any case.
  std::optional<UINTN> Find(NameView Name) const;

  // Stores Entry under a valid name, with a short name that no other entry has.
  // EFI_VOLUME_FULL  The directory cannot grow.
  EFI_STATUS Add(NameView Name, DirectoryEntry Entry, UINTN& Slot);
  EFI_STATUS Remove(UINTN Slot);

  // The short name must stay as it is.
  EFI_STATUS Update(UINTN Slot, const DirectoryEntry& Entry);

  // The label is an entry of the root directory. A blank one is none.
  ShortName Label() const;
  EFI_STATUS SetLabel(const ShortName& Label, Timestamp Now);

 private:
  struct IndexKey {
    UINT32 Hash;
    UINT32 Slot;
    auto operator<=>(const IndexKey&) const = default;
  };

  UINTN CountLongNameParts(UINTN Slot) const;
  std::array<IndexKey, 2> KeysOf(UINTN Slot) const;
  std::optional<UINTN> FindLabel() const;
  ShortName ChooseShortName(NameView Name) const;
  EFI_STATUS FindRoom(UINTN Count, UINTN& First);
  EFI_STATUS Grow(UINTN SlotCount);
  EFI_STATUS Store(UINTN First, std::span<const DirectoryEntry> Slots);

  Chain& mStorage;
  PoolVector<DirectoryEntry> mSlots;
  PoolVector<IndexKey> mIndex;  // Sorted. Each entry has a key for either name.
  UINTN mEnd = 0;               // The slot of the end mark; nothing behind it counts.
  UINTN mFirstFree = 0;         // No slot before this one is free.
};

}  // namespace Fat
