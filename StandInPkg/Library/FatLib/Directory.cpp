// Reading, finding, adding and removing directory entries.
#include "Directory.h"

#include <algorithm>
#include <bit>

namespace Fat {

EFI_STATUS Directory::Load() {
  const UINT64 Count = mStorage.Capacity() / sizeof(DirectoryEntry);
  if (Count == 0 || Count > kMaxDirectorySlots) return EFI_VOLUME_CORRUPTED;
  RETURN_IF_ERROR(mSlots.Resize(Count));
  RETURN_IF_ERROR(mStorage.Read(0, mStorage.Capacity(), mSlots.data()));

  mEnd = 0;
  while (mEnd < Count && mSlots[mEnd].Name[0] != kEndOfDirectory) ++mEnd;
  mIndex.Clear();
  for (auto Slot = NextEntry(0); Slot; Slot = NextEntry(*Slot + 1)) {
    RETURN_IF_ERROR(mIndex.AppendAll(KeysOf(*Slot)));
  }
  std::ranges::sort(mIndex);
  return EFI_SUCCESS;
}

std::optional<UINTN> Directory::NextEntry(UINTN Slot) const {
  for (; Slot < mEnd; ++Slot) {
    const DirectoryEntry& Entry = mSlots[Slot];
    if (!Entry.IsFree() && !Entry.IsLongNamePart() && !Entry.IsLabel()) return Slot;
  }
  return std::nullopt;
}

bool Directory::IsEmpty() const {
  auto Slot = NextEntry(0);
  while (Slot && mSlots[*Slot].IsDotEntry()) Slot = NextEntry(*Slot + 1);
  return !Slot;
}

// 0 unless a complete long name that belongs to this entry precedes it.
UINTN Directory::CountLongNameParts(UINTN Slot) const {
  const UINT8 Checksum = ShortNameChecksum(mSlots[Slot].Name);
  for (UINTN Ordinal = 1; Ordinal <= std::min(Slot, kMaxLongNameParts); ++Ordinal) {
    const DirectoryEntry& Before = mSlots[Slot - Ordinal];
    const auto Part = std::bit_cast<LongNamePart>(Before);
    if (!Before.IsLongNamePart() || Part.Checksum != Checksum) break;
    if (Part.Ordinal == (Ordinal | LongNamePart::kLastPart)) return Ordinal;
    if (Part.Ordinal != Ordinal) break;
  }
  return 0;
}

void Directory::GetName(UINTN Slot, NameBuffer& Name) const {
  const UINTN Parts = CountLongNameParts(Slot);
  for (UINTN Index = 0; Index < Parts; ++Index) {
    CopyLongNamePart(std::bit_cast<LongNamePart>(mSlots[Slot - 1 - Index]),
                     &Name.Text[Index * LongNamePart::kLength]);
  }
  Name.Length = Parts * LongNamePart::kLength;
  Name.Length = std::min(Name.Length, Name.View().find(u'\0'));
  // A name such as ".." or "a\b" would send whoever walks the tree somewhere else.
  if (!IsValidName(Name.View()) || TrimName(Name.View()).empty()) {
    DecodeShortName(mSlots[Slot], Name);
  }
}

std::array<Directory::IndexKey, 2> Directory::KeysOf(UINTN Slot) const {
  NameBuffer Name;
  GetName(Slot, Name);
  const UINT32 LongHash = HashName(TrimName(Name.View()));
  DecodeShortName(mSlots[Slot], Name);
  const auto Number = static_cast<UINT32>(Slot);
  return {{{LongHash, Number}, {HashName(Name.View()), Number}}};
}

std::optional<UINTN> Directory::Find(NameView Name) const {
  for (const IndexKey& Key :
       std::ranges::equal_range(mIndex, HashName(Name), {}, &IndexKey::Hash)) {
    if (mSlots[Key.Slot].IsDotEntry()) continue;
    NameBuffer Candidate;
    GetName(Key.Slot, Candidate);
    if (IsSameName(Name, TrimName(Candidate.View()))) return Key.Slot;
    DecodeShortName(mSlots[Key.Slot], Candidate);
    if (IsSameName(Name, Candidate.View())) return Key.Slot;
  }
  return std::nullopt;
}

ShortName Directory::ChooseShortName(NameView Name) const {
  if (const auto Plain = ToShortName(Name)) return *Plain;
  for (UINT32 Attempt = 1;; ++Attempt) {
    const DirectoryEntry Trial{.Name = MakeAlias(Name, Attempt)};
    NameBuffer Alias;
    DecodeShortName(Trial, Alias);
    if (!Find(Alias.View())) return Trial.Name;
  }
}

EFI_STATUS Directory::Grow(UINTN SlotCount) {
  if (SlotCount > kMaxDirectorySlots) return EFI_VOLUME_FULL;
  const UINT64 OldSize = mStorage.Capacity();
  RETURN_IF_ERROR(mStorage.Resize(SlotCount * sizeof(DirectoryEntry)));
  RETURN_IF_ERROR(mStorage.Zero(OldSize, mStorage.Capacity() - OldSize));
  return mSlots.Resize(mStorage.Capacity() / sizeof(DirectoryEntry));
}

EFI_STATUS Directory::FindRoom(UINTN Count, UINTN& First) {
  while (mFirstFree < mEnd && !mSlots[mFirstFree].IsFree()) ++mFirstFree;
  First = mFirstFree;
  for (UINTN Slot = First; Slot < mEnd && Slot - First < Count; ++Slot) {
    if (!mSlots[Slot].IsFree()) First = Slot + 1;
  }
  return First + Count > mSlots.size() ? Grow(First + Count) : EFI_SUCCESS;
}

EFI_STATUS Directory::Store(UINTN First, std::span<const DirectoryEntry> Slots) {
  const UINTN End = First + Slots.size();
  if (End > mEnd && End < mSlots.size() && mSlots[End].Name[0] != kEndOfDirectory) {
    // What lay behind the old end mark must not come to life.
    RETURN_IF_ERROR(mStorage.Zero(End * sizeof(DirectoryEntry), sizeof(DirectoryEntry)));
    mSlots[End] = {};
  }
  RETURN_IF_ERROR(mStorage.Write(First * sizeof(DirectoryEntry), Slots.size_bytes(), Slots.data()));
  std::ranges::copy(Slots, &mSlots[First]);
  mEnd = std::max(mEnd, End);
  return EFI_SUCCESS;
}

EFI_STATUS Directory::Add(NameView Name, DirectoryEntry Entry, UINTN& Slot) {
  Entry.Name = ChooseShortName(Name);
  Entry.CaseFlags = 0;
  NameBuffer Short;
  DecodeShortName(Entry, Short);
  const UINTN Parts = Short.View() == Name ? 0 : (Name.size() - 1) / LongNamePart::kLength + 1;

  DirectoryEntry Slots[kMaxLongNameParts + 1];
  Slots[Parts] = Entry;
  for (UINT8 Ordinal = 1; Ordinal <= Parts; ++Ordinal) {
    Slots[Parts - Ordinal] = std::bit_cast<DirectoryEntry>(
        MakeLongNamePart(Name, Ordinal, ShortNameChecksum(Entry.Name)));
  }

  UINTN First;
  RETURN_IF_ERROR(mIndex.Reserve(mIndex.size() + 2));
  RETURN_IF_ERROR(FindRoom(Parts + 1, First));
  RETURN_IF_ERROR(Store(First, {Slots, Parts + 1}));
  Slot = First + Parts;
  for (const IndexKey Key : KeysOf(Slot)) {
    RETURN_IF_ERROR(mIndex.Insert(std::ranges::lower_bound(mIndex, Key) - mIndex.begin(), Key));
  }
  return EFI_SUCCESS;
}

EFI_STATUS Directory::Remove(UINTN Slot) {
  const UINTN First = Slot - CountLongNameParts(Slot);
  DirectoryEntry Slots[kMaxLongNameParts + 1];
  for (UINTN Index = First; Index <= Slot; ++Index) {
    Slots[Index - First] = mSlots[Index];
    Slots[Index - First].Name[0] = kFreeSlot;
  }
  RETURN_IF_ERROR(Store(First, {Slots, Slot - First + 1}));
  mFirstFree = std::min(mFirstFree, First);

  const auto Removed = std::ranges::remove(mIndex, Slot, &IndexKey::Slot);
  mIndex.Erase(mIndex.size() - Removed.size(), Removed.size());
  return EFI_SUCCESS;
}

EFI_STATUS Directory::Update(UINTN Slot, const DirectoryEntry& Entry) {
  return Store(Slot, {&Entry, 1});
}

std::optional<UINTN> Directory::FindLabel() const {
  for (UINTN Slot = 0; Slot < mEnd; ++Slot) {
    if (!mSlots[Slot].IsFree() && mSlots[Slot].IsLabel()) return Slot;
  }
  return std::nullopt;
}

ShortName Directory::Label() const {
  const auto Slot = FindLabel();
  return Slot ? mSlots[*Slot].Name : kBlankName;
}

EFI_STATUS Directory::SetLabel(const ShortName& Label, Timestamp Now) {
  auto Slot = FindLabel();
  if (Label == kBlankName) return Slot ? Remove(*Slot) : EFI_SUCCESS;
  if (!Slot) RETURN_IF_ERROR(FindRoom(1, Slot.emplace()));
  return Update(*Slot, {.Name = Label, .Attributes = kVolumeLabelAttribute, .Modified = Now});
}

}  // namespace Fat
