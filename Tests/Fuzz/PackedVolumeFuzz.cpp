// The code flash as SEC reads it: the packed volumes at its start, each expanded into a place of
// exactly its used size with scratch of SEC's size, so that a stray write meets the sanitizer.
#include <vector>

#include <Library/VolumeExpandLib.h>
#include <Platform/MemoryMap.h>

#include "FuzzTarget.h"

namespace {

constexpr UINTN kLargestPlace = 1 << 20;

void ExpandInto(const PackedVolume& Volume) {
  if (Volume.Header.UsedSize > kLargestPlace) return;
  std::vector<UINT8> Place(Volume.Header.UsedSize);
  std::vector<UINT64> Scratch(kDecoderScratch.Size / sizeof(UINT64));
  ExpandVolume(Volume, Place, {reinterpret_cast<UINT8*>(Scratch.data()), kDecoderScratch.Size});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartFuzzInput();
  for (const UINTN Index : {0, 1}) {
    PackedVolume Volume;
    if (ReadPackedVolume(FuzzInput(Data, Size), Index, Volume) != ExpandResult::Expanded) break;
    ExpandInto(Volume);
  }
  return 0;
}
