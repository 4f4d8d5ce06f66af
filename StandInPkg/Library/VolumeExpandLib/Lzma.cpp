// Drives the LZMA decoder.
extern "C" {
#include <lzma/LzmaDec.h>
}

#include "Decoders.h"

namespace {

// The decoder asks for one block: its probability tables.
struct ScratchAllocator : ISzAlloc {
  explicit ScratchAllocator(std::span<UINT8> Region)
      : ISzAlloc{Allocate, Release}, Scratch{Region} {}

  static void* Allocate(void* This, size_t Size) {
    const std::span<UINT8> Scratch = static_cast<ScratchAllocator*>(This)->Scratch;
    return Size <= Scratch.size() ? Scratch.data() : nullptr;
  }
  static void Release(void*, void*) {}

  std::span<UINT8> Scratch;
};

}  // namespace

ExpandResult ExpandLzma(const PackedVolume& Volume, std::span<UINT8> Used,
                        std::span<UINT8> Scratch) {
  ScratchAllocator Allocator{Scratch};
  SizeT Written = Used.size();
  SizeT Read = Volume.Stream.size();
  ELzmaStatus Status;
  const SRes Result =
      LzmaDecode(Used.data(), &Written, Volume.Stream.data(), &Read, Volume.Header.Properties,
                 sizeof(Volume.Header.Properties), LZMA_FINISH_END, &Status, &Allocator);
  // Either the place is full and the stream goes on, or its end mark came early.
  const bool OtherSize = Written != Used.size() || Status == LZMA_STATUS_NOT_FINISHED;
  switch (Result) {
    case SZ_OK:
      if (OtherSize) return ExpandResult::WrongSize;
      return Read == Volume.Stream.size() ? ExpandResult::Expanded : ExpandResult::Damaged;
    case SZ_ERROR_INPUT_EOF:
      return ExpandResult::Truncated;
    case SZ_ERROR_MEM:
      return ExpandResult::NoScratch;
    case SZ_ERROR_DATA:
      return OtherSize && Written == Used.size() ? ExpandResult::WrongSize : ExpandResult::Damaged;
    default:
      return ExpandResult::Damaged;
  }
}
