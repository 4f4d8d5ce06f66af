// Finding a variable, through the index where it reaches.
#include <Library/DebugLib.h>

#include "NvReadPei.h"

namespace {

constexpr UINTN kFirstRecordOffset = sizeof(VARIABLE_STORE_HEADER);

bool IsEmpty(const VariableKey& Key) { return Key.Name.size() <= sizeof(CHAR16); }

bool Matches(VariableRecord Record, const VariableKey& Key) {
  if (IsEmpty(Key)) return true;
  // A record without a sound name, torn or damaged, is nobody's.
  if (Record.Guid() != Key.Guid || !Record.HasSoundName()) return false;
  return Record.Key() == Key;
}

// One search: the added copy ends it, a copy being replaced is kept until the end.
class Search {
 public:
  explicit Search(const VariableKey& Key) : mKey(Key) {}

  // True when the search is over.
  bool Visit(VariableRecord Record) {
    if (!Record.IsLive() || !Matches(Record, mKey)) return false;
    if (Record.State() == VARIABLE_STATE_BEING_REPLACED) {
      mBeingReplaced = Record;
      return false;
    }
    mFound = Record;
    return true;
  }

  EFI_STATUS Result(VariableRecord& Found) const {
    Found = mFound ? mFound : mBeingReplaced;
    return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

 private:
  const VariableKey& mKey;
  VariableRecord mFound;
  VariableRecord mBeingReplaced;
};

// Records what a walk meets, until an entry would not fit.
class IndexWriter {
 public:
  IndexWriter(VARIABLE_INDEX_TABLE* Table, UINTN LastOffset)
      : mTable(Table), mLastOffset(LastOffset), mStopped(Table == nullptr) {}

  void Note(UINTN Offset) {
    if (mStopped) return;
    const UINTN Distance = Offset - mLastOffset;
    if (Distance > kVariableIndexMaxDistance || mTable->Length >= kVariableIndexCapacity) {
      mStopped = true;
      return;
    }
    mTable->Index[mTable->Length++] = static_cast<UINT16>(Distance);
    mLastOffset = Offset;
  }

  void ReachedEnd() {
    if (!mStopped) mTable->WholeStoreIndexed = 1;
  }

 private:
  VARIABLE_INDEX_TABLE* mTable;
  UINTN mLastOffset;
  bool mStopped;
};

}  // namespace

EFI_STATUS NvReadCheckStore(const VariableStore& Store) {
  if (!Store) return EFI_INVALID_PARAMETER;
  const auto Header = ByteReader{Store.Bytes()}.ReadAt<VARIABLE_STORE_HEADER>(0);
  if (!Header || GetStoreStatus(*Header) != VARIABLE_STORE_STATUS::Valid) return EFI_UNSUPPORTED;
  return Header->Size == UINT32_MAX ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS NvReadSearchStore(VARIABLE_STORE_INFO& Info, const VariableKey& Key,
                             VariableRecord& Found) {
  Found = {};
  const VariableStore Store = Info.Store;
  RETURN_IF_ERROR(NvReadCheckStore(Store));

  Search Look{Key};
  VARIABLE_INDEX_TABLE* const Table = Info.IndexTable;
  UINTN Offset = kFirstRecordOffset;
  const UINTN Indexed = Table != nullptr ? Table->Length : 0;
  for (UINTN Entry = 0; Entry < Indexed; ++Entry) {
    ASSERT_TEXT(Entry < kVariableIndexCapacity, "Index < VARIABLE_INDEX_TABLE_VOLUME");
    Offset += Table->Index[Entry];
    const VariableRecord Record = Store.RecordAt(Offset);
    if (Record && Look.Visit(Record)) return Look.Result(Found);
  }
  if (Table != nullptr && Table->WholeStoreIndexed != 0) return Look.Result(Found);

  IndexWriter Index{Table, Offset};
  VariableRecord Record =
      Indexed == 0 ? Store.RecordAt(Offset) : Store.After(Store.RecordAt(Offset));
  for (; Record; Record = Store.After(Record)) {
    if (!Record.IsLive()) continue;
    Index.Note(Store.OffsetOf(Record));
    if (Look.Visit(Record)) return Look.Result(Found);
  }
  Index.ReachedEnd();
  return Look.Result(Found);
}

EFI_STATUS NvReadSearchAllStores(const CHAR16* Name, const EFI_GUID* Guid,
                                 VARIABLE_STORE_INFO& Info, VariableRecord& Found) {
  if (Name[0] != 0 && Guid == nullptr) return EFI_INVALID_PARAMETER;
  const VariableKey Key{Name, Guid != nullptr ? *Guid : EFI_GUID{}};
  for (const VARIABLE_STORE_TYPE Type : {VariableStoreTypeHob, VariableStoreTypeNv}) {
    Info = NvReadLocateStore(Type);
    if (!EFI_ERROR(NvReadSearchStore(Info, Key, Found))) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
