// Drives the LZMA decoder.
#include "Expand.h"

extern "C" {
#include <lzma/LzmaDec.h>
}

namespace {

// The decoder asks for one block: its probability tables.
struct ScratchAllocator : ISzAlloc {
  explicit ScratchAllocator(MemoryRegion Region) : ISzAlloc{Allocate, Release}, Scratch{Region} {}

  static void* Allocate(void* This, size_t Size) {
    const MemoryRegion Scratch = static_cast<ScratchAllocator*>(This)->Scratch;
    return Size <= Scratch.Size ? ToPointer(Scratch.Base) : nullptr;
  }
  static void Release(void*, void*) {}

  MemoryRegion Scratch;
};

}  // namespace

bool ExpandVolume(const PACKED_VOLUME& Volume, MemoryRegion Place, MemoryRegion Scratch) {
  if (Volume.UsedSize > Place.Size ||
      !FitsWithin(Volume.Offset, Volume.PackedSize, kCodeFlash.Size)) {
    return false;
  }
  ScratchAllocator Allocator{Scratch};
  SizeT Written = Volume.UsedSize;
  SizeT Read = Volume.PackedSize;
  ELzmaStatus Status;
  const SRes Result = LzmaDecode(
      ToPointer<Byte>(Place.Base), &Written, ToPointer<const Byte>(kCodeFlash.Base + Volume.Offset),
      &Read, Volume.Properties, sizeof(Volume.Properties), LZMA_FINISH_END, &Status, &Allocator);
  return Result == SZ_OK && Status == LZMA_STATUS_FINISHED_WITH_MARK && Written == Volume.UsedSize;
}
