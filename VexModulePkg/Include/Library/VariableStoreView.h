// The one walker over a variable store. It never leaves the store, whatever the records claim:
//
//   for (const VariableRecord Record : VariableStore{Header}) { ... }
//
// Both classes are views; they own nothing and are passed by value. There is nothing to link.
#pragma once

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include <Guid/VariableStore.h>
#include <Support/ByteReader.h>

// What identifies a variable. The name is kept as bytes, terminator included, because that is how
// records are compared.
struct VariableKey {
  VariableKey(ByteSpan NameBytes, const EFI_GUID& VendorGuid) : Name(NameBytes), Guid(VendorGuid) {}
  VariableKey(const CHAR16* Text, const EFI_GUID& VendorGuid)
      : Name(AsBytes(Text, (std::u16string_view{Text}.size() + 1) * sizeof(CHAR16))),
        Guid(VendorGuid) {}

  const CHAR16* Text() const { return reinterpret_cast<const CHAR16*>(Name.data()); }
  bool operator==(const VariableKey& Other) const {
    return Name.size() == Other.Name.size() && Guid == Other.Guid &&
           __builtin_memcmp(Name.data(), Other.Name.data(), Name.size()) == 0;
  }

  ByteSpan Name;
  EFI_GUID Guid;
};

// One record, or none.
class VariableRecord {
 public:
  constexpr VariableRecord() = default;
  VariableRecord(const void* Header, bool AuthFormat)
      : mHeader(static_cast<const UINT8*>(Header)), mAuthFormat(AuthFormat) {}

  explicit operator bool() const { return mHeader != nullptr; }
  bool operator==(const VariableRecord& Other) const { return mHeader == Other.mHeader; }

  const UINT8* Address() const { return mHeader; }
  UINTN HeaderSize() const { return VariableHeaderSize(mAuthFormat); }
  // nullptr in a plain store.
  const AUTH_VARIABLE_RECORD_HEADER* AuthHeader() const { return mAuthFormat ? &Auth() : nullptr; }

  bool HasStartId() const { return Plain().StartId == kVariableStartId; }
  VARIABLE_RECORD_STATE State() const { return Plain().State; }
  bool IsAdded() const { return State() == VARIABLE_STATE_ADDED; }
  bool IsLive() const { return IsAdded() || State() == VARIABLE_STATE_BEING_REPLACED; }
  UINT32 Attributes() const { return Plain().Attributes; }
  EFI_GUID Guid() const { return mAuthFormat ? Auth().VendorGuid : Plain().VendorGuid; }

  // A header that was never completed: its sizes read 0.
  bool IsTorn() const {
    return State() == VARIABLE_STATE_BLANK || Attributes() == UINT32_MAX ||
           StoredNameSize() == UINT32_MAX || StoredDataSize() == UINT32_MAX;
  }
  // Both are 0 for a header that was never completed.
  UINTN NameSize() const { return IsTorn() ? 0 : StoredNameSize(); }
  UINTN DataSize() const { return IsTorn() ? 0 : StoredDataSize(); }

  // Whether the record was completed once: its name and data were written in full.
  bool WasCompleted() const {
    return State() == VARIABLE_STATE_ADDED || State() == VARIABLE_STATE_BEING_REPLACED ||
           State() == (VARIABLE_STATE_ADDED & VARIABLE_STATE_DELETED) ||
           State() == (VARIABLE_STATE_BEING_REPLACED & VARIABLE_STATE_DELETED);
  }
  // A state that the writers produce. A blank one is a header whose write was cut short.
  bool HasKnownState() const {
    return WasCompleted() || State() == VARIABLE_STATE_BLANK ||
           State() == VARIABLE_STATE_HEADER_VALID;
  }
  // Exactly one string that fills NameSize: an even size and one terminator, at the end. Anything
  // else was damaged on flash, for the writers store only such names.
  bool HasSoundName() const {
    const ByteSpan Bytes = Name();
    if (Bytes.size() < sizeof(CHAR16) || Bytes.size() % sizeof(CHAR16) != 0) return false;
    for (UINTN At = 0; At < Bytes.size(); At += sizeof(CHAR16)) {
      const bool IsTerminator = Bytes[At] == 0 && Bytes[At + 1] == 0;
      if (IsTerminator != (At + sizeof(CHAR16) == Bytes.size())) return false;
    }
    return true;
  }
  // A live record that no lookup may give out: its name is not sound.
  bool IsDamaged() const { return IsLive() && !HasSoundName(); }

  ByteSpan Name() const { return {mHeader + HeaderSize(), NameSize()}; }
  ByteSpan Data() const { return {mHeader + HeaderSize() + NameSize(), DataSize()}; }
  VariableKey Key() const { return {Name(), Guid()}; }

  // Header, name and data; AlignedSize is the distance to the next record.
  ByteSpan Bytes() const { return {mHeader, HeaderSize() + NameSize() + DataSize()}; }
  UINTN AlignedSize() const { return AlignUp(Bytes().size(), kVariableRecordAlignment); }

 private:
  const VARIABLE_RECORD_HEADER& Plain() const {
    return *AtOffset<VARIABLE_RECORD_HEADER>(mHeader, 0);
  }
  const AUTH_VARIABLE_RECORD_HEADER& Auth() const {
    return *AtOffset<AUTH_VARIABLE_RECORD_HEADER>(mHeader, 0);
  }
  UINT32 StoredNameSize() const { return mAuthFormat ? Auth().NameSize : Plain().NameSize; }
  UINT32 StoredDataSize() const { return mAuthFormat ? Auth().DataSize : Plain().DataSize; }

  const UINT8* mHeader = nullptr;
  bool mAuthFormat = false;
};

enum class VARIABLE_STORE_STATUS { Raw, Valid, Invalid };

inline VARIABLE_STORE_STATUS GetStoreStatus(const VARIABLE_STORE_HEADER& Header) {
  if ((Header.Signature == kAuthVariableStoreGuid || Header.Signature == kPlainVariableStoreGuid) &&
      Header.Format == VARIABLE_STORE_FORMATTED && Header.State == VARIABLE_STORE_HEALTHY) {
    return VARIABLE_STORE_STATUS::Valid;
  }
  const bool IsErased =
      std::ranges::all_of(AsBytes(&Header, offsetof(VARIABLE_STORE_HEADER, Reserved)),
                          [](UINT8 Byte) { return Byte == UINT8_MAX; });
  return IsErased ? VARIABLE_STORE_STATUS::Raw : VARIABLE_STORE_STATUS::Invalid;
}

// Where the bytes of a store lie from offset From on, when not behind the rest: a fault-tolerant
// write that stopped half-way leaves them in the spare area. The one record that can cross From is
// read from Joined, a copy of the whole record that the view's owner makes (see RecordAcrossTail).
struct VariableStoreTail {
  UINTN From;
  const UINT8* Bytes;  // The store's bytes from From to its end.
  UINTN JoinedAt = 0;  // The offset of the record in Joined.
  ByteSpan Joined = {};
};

// The records of a store, live and dead. A default-constructed store is absent and has none.
class VariableStore {
 public:
  class Iterator;

  constexpr VariableStore() = default;
  // Capacity is the memory known to lie at Header; it holds over a larger Size in the header.
  explicit VariableStore(const VARIABLE_STORE_HEADER* Header, UINTN Capacity = SIZE_MAX) {
    if (Header == nullptr || Capacity < sizeof *Header) return;
    mBytes = AsBytes(Header, std::min<UINTN>(Header->Size, Capacity));
    mSize = mBytes.size();
    mAuthFormat = Header->Signature == kAuthVariableStoreGuid;
  }
  // Capacity counts both parts. Bytes() is then the part in front of Tail.From.
  VariableStore(const VARIABLE_STORE_HEADER* Header, UINTN Capacity, const VariableStoreTail& Tail)
      : VariableStore(Header, Capacity) {
    if (Tail.From < sizeof *Header || Tail.From >= mSize) return;
    mTail = Tail;
    mBytes = mBytes.first(Tail.From);
  }

  explicit operator bool() const { return mBytes.data() != nullptr; }
  bool AuthFormat() const { return mAuthFormat; }
  ByteSpan Bytes() const { return mBytes; }
  UINTN Size() const { return mSize; }

  // None where no record starts, or where the record would pass the end. That ends a walk.
  VariableRecord RecordAt(UINTN Offset) const {
    if (!FitsWithin(Offset, VariableHeaderSize(mAuthFormat), Size())) return {};
    const VariableRecord Record = Place(Offset);
    const bool IsValid =
        Record && Record.HasStartId() && FitsWithin(Offset, Record.Bytes().size(), PartEnd(Offset));
    return IsValid ? Record : VariableRecord{};
  }
  UINTN OffsetOf(VariableRecord Record) const {
    const UINT8* const Address = Record.Address();
    if (!mTail || (Address >= mBytes.data() && Address < mBytes.data() + mBytes.size())) {
      return Address - mBytes.data();
    }
    return Address == mTail->Joined.data() ? mTail->JoinedAt
                                           : mTail->From + (Address - mTail->Bytes);
  }

  // Copies store bytes, from either part. False when they pass the end.
  bool CopyOut(UINTN Offset, std::span<UINT8> Out) const {
    if (!FitsWithin(Offset, Out.size(), Size())) return false;
    for (UINTN Done = 0; Done < Out.size();) {
      const UINTN At = Offset + Done;
      const bool InFront = !mTail || At < mTail->From;
      const UINTN PieceEnd = InFront ? mBytes.size() : Size();
      const UINTN Piece = std::min(Out.size() - Done, PieceEnd - At);
      const UINT8* const From = InFront ? mBytes.data() + At : mTail->Bytes + (At - mTail->From);
      std::copy_n(From, Piece, Out.data() + Done);
      Done += Piece;
    }
    return true;
  }

  // Where the record lies, and its size, that begins in front of the tail and ends in it.
  struct Extent {
    UINTN Offset;
    UINTN Size;
  };
  std::optional<Extent> RecordAcrossTail() const {
    if (!mTail) return std::nullopt;
    // Until its owner joins it, that record stops the walk: it is found where the walk first stops,
    // not where it may go on.
    const UINTN Offset = FirstStop();
    UINT8 Header[sizeof(AUTH_VARIABLE_RECORD_HEADER)];
    const std::span<UINT8> HeaderBytes{Header, VariableHeaderSize(mAuthFormat)};
    if (Offset >= mTail->From || !CopyOut(Offset, HeaderBytes)) return std::nullopt;
    const VariableRecord Record{Header, mAuthFormat};
    const UINTN RecordSize = Record.Bytes().size();
    if (!Record.HasStartId() || !FitsWithin(Offset, RecordSize, Size()) ||
        Offset + RecordSize <= mTail->From) {
      return std::nullopt;
    }
    return Extent{Offset, RecordSize};
  }
  VariableRecord First() const { return WalkTo(sizeof(VARIABLE_STORE_HEADER)); }
  VariableRecord After(VariableRecord Record) const {
    return WalkTo(OffsetOf(Record) + Record.AlignedSize());
  }

  // Where the walk stops, and so where the next record belongs.
  UINTN LastVariableOffset() const {
    UINTN Offset = sizeof(VARIABLE_STORE_HEADER);
    for (;;) {
      if (const VariableRecord Record = RecordAt(Offset)) {
        Offset += Record.AlignedSize();
      } else if (const auto Resumed = ResumeAfterDamage(Offset)) {
        Offset = *Resumed;
      } else {
        return Offset;
      }
    }
  }

  // The first place where the records break off before the erased space: the damaged record, and
  // how many bytes from its start the walk cannot read. The walk goes on behind them when sound
  // records follow there up to the last written byte (see ResumeAfterDamage); otherwise it ends at
  // the damage, and the bytes run to the last one that is not erased. None when the records run
  // into the erased space. The records break off at a start marker or sizes that are impossible,
  // or inside a record without a name, which the walk passes into its own name: that one counts as
  // the damaged record.
  struct Damage {
    UINTN Offset;
    UINTN HiddenBytes;
    bool WalkGoesOn;
  };
  std::optional<Damage> FindDamage() const {
    UINTN Offset = sizeof(VARIABLE_STORE_HEADER);
    UINTN Damaged = 0;
    while (const VariableRecord Record = RecordAt(Offset)) {
      Damaged = !Record.IsTorn() && Record.NameSize() == 0 ? Offset : 0;
      Offset += Record.AlignedSize();
    }
    if (Damaged == 0) Damaged = Offset;
    if (const auto Resumed = ResumeAfterDamage(Offset)) {
      return Damage{Damaged, *Resumed - Damaged, true};
    }
    const UINTN End = EndOfWritten(Offset);
    if (End == Offset) return std::nullopt;
    return Damage{Damaged, End - Damaged, false};
  }

  Iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  // One past the last byte from From on that is not erased; From when all are erased.
  UINTN EndOfWritten(UINTN From) const {
    UINTN End = Size();
    while (End > From) {
      const bool InFront = !mTail || End <= mTail->From;
      const UINTN PieceStart = std::max(From, InFront ? 0 : mTail->From);
      const UINT8* const Piece =
          InFront ? mBytes.data() + PieceStart : mTail->Bytes + (PieceStart - mTail->From);
      const std::span<const UINT8> Bytes{Piece, End - PieceStart};
      const auto Last =
          std::find_if(Bytes.rbegin(), Bytes.rend(), [](UINT8 Byte) { return Byte != UINT8_MAX; });
      if (Last != Bytes.rend()) return PieceStart + (Bytes.rend() - Last);
      End = PieceStart;
    }
    return End;
  }

  // Where the records stop when the walk does not go on past damage.
  UINTN FirstStop() const {
    UINTN Offset = sizeof(VARIABLE_STORE_HEADER);
    while (const VariableRecord Record = RecordAt(Offset)) Offset += Record.AlignedSize();
    return Offset;
  }

  // The record at Offset, or past damage there the one where the walk goes on.
  VariableRecord WalkTo(UINTN Offset) const {
    if (const VariableRecord Record = RecordAt(Offset)) return Record;
    const auto Resumed = ResumeAfterDamage(Offset);
    return Resumed ? RecordAt(*Resumed) : VariableRecord{};
  }

  // Where the walk goes on when it stops at Stop in front of written bytes: the first later offset
  // from which a chain of sound records covers every written byte. A stop in erased space is the
  // end of the records, and so is a stop where no such chain exists, as behind a write that was
  // cut short at the end of the store.
  std::optional<UINTN> ResumeAfterDamage(UINTN Stop) const {
    if (IsErasedAt(Stop)) return std::nullopt;
    const UINTN End = EndOfWritten(Stop);
    for (UINTN At = Stop + kVariableRecordAlignment; At < End; At += kVariableRecordAlignment) {
      if (ChainCovers(At, End)) return At;
    }
    return std::nullopt;
  }
  // Whether the records from At run up to End, each with its marker, a known state, sizes inside
  // the store and, once completed, a sound name.
  bool ChainCovers(UINTN At, UINTN End) const {
    while (At < End) {
      const VariableRecord Record = RecordAt(At);
      if (!Record || !Record.HasKnownState() || (Record.WasCompleted() && !Record.HasSoundName())) {
        return false;
      }
      At += Record.AlignedSize();
    }
    return true;
  }
  // Whether a record header's worth of bytes at Offset, or what the store has of it, is erased.
  bool IsErasedAt(UINTN Offset) const {
    UINT8 Header[sizeof(AUTH_VARIABLE_RECORD_HEADER)];
    const UINTN Length =
        Offset < Size() ? std::min(VariableHeaderSize(mAuthFormat), Size() - Offset) : 0;
    const std::span<UINT8> Bytes{Header, Length};
    return CopyOut(Offset, Bytes) &&
           std::ranges::all_of(Bytes, [](UINT8 Byte) { return Byte == UINT8_MAX; });
  }

  // The record's header in memory, where it begins. Its rest is checked against PartEnd.
  VariableRecord Place(UINTN Offset) const {
    if (!mTail) return {mBytes.data() + Offset, mAuthFormat};
    if (Offset >= mTail->From) return {mTail->Bytes + (Offset - mTail->From), mAuthFormat};
    if (Offset == mTail->JoinedAt && !mTail->Joined.empty()) {
      return {mTail->Joined.data(), mAuthFormat};
    }
    const bool HeaderInFront = FitsWithin(Offset, VariableHeaderSize(mAuthFormat), mTail->From);
    return HeaderInFront ? VariableRecord{mBytes.data() + Offset, mAuthFormat} : VariableRecord{};
  }
  // Where the memory that holds a record at Offset ends, in store offsets.
  UINTN PartEnd(UINTN Offset) const {
    if (!mTail || Offset >= mTail->From) return Size();
    if (Offset == mTail->JoinedAt && !mTail->Joined.empty()) {
      return Offset + mTail->Joined.size();
    }
    return mTail->From;
  }

  ByteSpan mBytes;
  UINTN mSize = 0;
  bool mAuthFormat = false;
  std::optional<VariableStoreTail> mTail;
};

class VariableStore::Iterator {
 public:
  using value_type = VariableRecord;
  using difference_type = INTN;

  explicit Iterator(VariableStore Store) : mStore(Store), mRecord(Store.First()) {}
  VariableRecord operator*() const { return mRecord; }
  Iterator& operator++() {
    mRecord = mStore.After(mRecord);
    return *this;
  }
  void operator++(int) { ++*this; }
  bool operator==(std::default_sentinel_t) const { return !mRecord; }

 private:
  VariableStore mStore;
  VariableRecord mRecord;
};

inline VariableStore::Iterator VariableStore::begin() const { return Iterator{*this}; }
