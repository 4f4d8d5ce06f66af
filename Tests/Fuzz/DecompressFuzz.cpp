// An image in the UEFI compressed format, as an option ROM or efidecompress gives it to the
// decompress protocol: the header is read and the whole stream expanded.
#include <vector>

#include <Library/UefiDecompressLib.h>

#include "FuzzTarget.h"

namespace {

// Larger images are cut to this much output, which the header then claims too.
constexpr UINT32 kMostOutput = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartFuzzInput();
  const auto Image = FuzzInput(Data, Size);
  UINT32 Original = 0, ScratchSize = 0;
  const auto Length = static_cast<UINT32>(Image.size());
  if (EFI_ERROR(UefiDecompressGetInfo(Image.data(), Length, &Original, &ScratchSize))) return 0;
  std::vector<UINT8> Copy(Image.begin(), Image.end());
  if (Original > kMostOutput) {
    Original = kMostOutput;
    Copy[4] = 0;
    Copy[5] = 0;
    Copy[6] = 0x10;
    Copy[7] = 0;
  }
  // Exactly the size claimed, so that the sanitizers see any write beyond it.
  std::vector<UINT8> Output(Original), Scratch(ScratchSize);
  UefiDecompress(Copy.data(), Length, Output.data(), Original, Scratch.data(), ScratchSize);
  return 0;
}
