// Where the library's records live, and how callers name them.
#pragma once

#include <new>

#include <Library/BootServicesLib.h>

namespace BootServices {

inline constinit BootServicesEnvironment gEnvironment{};

template <typename Record>
Record* NewRecord(EFI_MEMORY_TYPE Type = EfiBootServicesData) {
  void* Storage = nullptr;
  if (EFI_ERROR(gEnvironment.AllocateRecord(Type, sizeof(Record), &Storage))) return nullptr;
  return new (Storage) Record{};
}

inline void DeleteRecord(auto& Record) { gEnvironment.FreeRecord(&Record); }

// Keys look like aligned pointers, which callers may expect, but nothing lies behind them.
inline constexpr UINT64 kKeyStep = 16;
inline constinit UINT64 gLastKey = 0x1000'0000;

// Finds records by the opaque key that callers hold. A record has the members Key and NextInBucket.
template <typename Record>
class KeyIndex {
 public:
  void Add(Record& Item) {
    Item.Key = ToPointer(__atomic_add_fetch(&gLastKey, kKeyStep, __ATOMIC_RELAXED));
    Item.NextInBucket = BucketOf(Item.Key);
    BucketOf(Item.Key) = &Item;
  }
  void Remove(Record& Item) { LinkTo(Item.Key) = Item.NextInBucket; }
  Record* Find(const void* Key) { return LinkTo(Key); }

 private:
  static constexpr UINTN kBucketCount = 127;

  Record*& BucketOf(const void* Key) { return mBuckets[ToAddress(Key) / kKeyStep % kBucketCount]; }
  Record*& LinkTo(const void* Key) {
    Record** Link = &BucketOf(Key);
    while (*Link != nullptr && (*Link)->Key != Key) Link = &(*Link)->NextInBucket;
    return *Link;
  }

  Record* mBuckets[kBucketCount]{};
};

}  // namespace BootServices
