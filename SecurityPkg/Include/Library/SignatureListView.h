// The one walker over UEFI signature lists (the data of PK, KEK, db, dbx and dbt). It never leaves
// the bytes it is given, whatever a list claims:
//
//   for (const SignatureList List : SignatureLists{Data}) {
//     for (const SignatureEntry Entry : List.Entries()) { ... }
//   }
//
// A walk stops at the first list that cannot be walked: one whose header does not fit, whose
// SignatureListSize is smaller than its own header or passes the end, or whose SignatureSize
// cannot hold an owner GUID. Walkable() tells whether the walk reached the end exactly.
// Everything here is a view; there is nothing to link.
#pragma once

#include <iterator>
#include <optional>

#include <Guid/ImageAuthentication.h>
#include <Support/ByteReader.h>

// One EFI_SIGNATURE_DATA: the owner GUID and the signature behind it.
class SignatureEntry {
 public:
  explicit SignatureEntry(ByteSpan Bytes) : mBytes(Bytes) {}

  ByteSpan Bytes() const { return mBytes; }  // Owner included.
  EFI_GUID Owner() const { return *ByteReader{mBytes}.Read<EFI_GUID>(); }
  ByteSpan Signature() const { return mBytes.subspan(sizeof(EFI_SIGNATURE_DATA)); }

 private:
  ByteSpan mBytes;
};

// One list that the walk accepted: its header and its SignatureListSize bytes lie within the data.
class SignatureList {
 public:
  class Iterator;
  class Range;

  // None when the list at the start of Bytes cannot be walked.
  static std::optional<SignatureList> At(ByteSpan Bytes) {
    const auto Header = ByteReader{Bytes}.Read<EFI_SIGNATURE_LIST>();
    if (!Header) return std::nullopt;
    const UINT64 Fixed = UINT64{sizeof(EFI_SIGNATURE_LIST)} + Header->SignatureHeaderSize;
    if (Header->SignatureListSize < Fixed || Header->SignatureListSize > Bytes.size() ||
        Header->SignatureSize < sizeof(EFI_SIGNATURE_DATA)) {
      return std::nullopt;
    }
    return SignatureList{*Header, Bytes.first(Header->SignatureListSize)};
  }

  const EFI_SIGNATURE_LIST& Header() const { return mHeader; }
  EFI_GUID Type() const { return mHeader.SignatureType; }
  ByteSpan Bytes() const { return mBytes; }
  // The header and the signature header in front of the entries.
  ByteSpan Prefix() const { return mBytes.first(EntriesOffset()); }

  // Whole entries only; EntryBytes() % SignatureSize bytes may be left over.
  UINTN EntryBytes() const { return mBytes.size() - EntriesOffset(); }
  UINTN EntryCount() const { return EntryBytes() / mHeader.SignatureSize; }
  bool HasWholeEntries() const { return EntryBytes() % mHeader.SignatureSize == 0; }
  std::optional<SignatureEntry> First() const {
    if (EntryCount() == 0) return std::nullopt;
    return SignatureEntry{mBytes.subspan(EntriesOffset(), mHeader.SignatureSize)};
  }
  Range Entries() const;

 private:
  SignatureList(const EFI_SIGNATURE_LIST& Header, ByteSpan Bytes)
      : mHeader(Header), mBytes(Bytes) {}
  UINTN EntriesOffset() const { return sizeof(EFI_SIGNATURE_LIST) + mHeader.SignatureHeaderSize; }

  EFI_SIGNATURE_LIST mHeader;
  ByteSpan mBytes;
};

class SignatureList::Iterator {
 public:
  using value_type = SignatureEntry;
  using difference_type = std::ptrdiff_t;

  Iterator() = default;
  Iterator(ByteSpan Entries, UINTN Size, UINTN Count)
      : mEntries(Entries), mSize(Size), mLeft(Count) {}
  SignatureEntry operator*() const { return SignatureEntry{mEntries.first(mSize)}; }
  Iterator& operator++() {
    mEntries = mEntries.subspan(mSize);
    --mLeft;
    return *this;
  }
  Iterator operator++(int) {
    Iterator Old = *this;
    ++*this;
    return Old;
  }
  bool operator==(std::default_sentinel_t) const { return mLeft == 0; }

 private:
  ByteSpan mEntries;
  UINTN mSize = 0;
  UINTN mLeft = 0;
};

class SignatureList::Range {
 public:
  explicit Range(const SignatureList& List) : mList(List) {}
  Iterator begin() const {
    return {mList.mBytes.subspan(mList.EntriesOffset()), mList.mHeader.SignatureSize,
            mList.EntryCount()};
  }
  std::default_sentinel_t end() const { return {}; }

 private:
  SignatureList mList;
};

inline SignatureList::Range SignatureList::Entries() const { return Range{*this}; }

// The lists of a signature database, back to back.
class SignatureLists {
 public:
  class Iterator {
   public:
    using value_type = SignatureList;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    explicit Iterator(ByteSpan Rest) : mRest(Rest), mList(SignatureList::At(Rest)) {}
    SignatureList operator*() const { return *mList; }
    Iterator& operator++() {
      mRest = mRest.subspan(mList->Bytes().size());
      mList = SignatureList::At(mRest);
      return *this;
    }
    Iterator operator++(int) {
      Iterator Old = *this;
      ++*this;
      return Old;
    }
    bool operator==(std::default_sentinel_t) const { return !mList; }
    ByteSpan Rest() const { return mRest; }

   private:
    ByteSpan mRest;
    std::optional<SignatureList> mList;
  };

  explicit SignatureLists(ByteSpan Bytes) : mBytes(Bytes) {}
  SignatureLists(const void* Data, UINTN Size) : mBytes(AsBytes(Data, Size)) {}

  Iterator begin() const { return Iterator{mBytes}; }
  std::default_sentinel_t end() const { return {}; }

  // Whether every byte belongs to a list that can be walked.
  bool Walkable() const {
    Iterator Walk = begin();
    while (Walk != end()) ++Walk;
    return Walk.Rest().empty();
  }
  std::optional<SignatureList> First() const { return SignatureList::At(mBytes); }

 private:
  ByteSpan mBytes;
};

static_assert(std::input_iterator<SignatureLists::Iterator>);
static_assert(std::input_iterator<SignatureList::Iterator>);
