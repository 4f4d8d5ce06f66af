// A PCI option ROM file that loadpcirom is given: every image header is walked, and each UEFI
// driver image found is read in full, or expanded when it is compressed.
#include <vector>

#include <Library/UefiDecompressLib.h>

#include "../../ShellPkg/Library/UefiShellDebug1CommandsLib/PciRomWalk.h"
#include "FuzzTarget.h"

namespace {

constexpr UINT32 kMostOutput = 1 << 20;

void Use(const PciRomDriver& Driver) {
  volatile UINT8 Sum = 0;
  for (const UINT8 Byte : Driver.Image) Sum = Sum + Byte;
  if (!Driver.Compressed) return;
  UINT32 Original = 0, ScratchSize = 0;
  const auto Size = static_cast<UINT32>(Driver.Image.size());
  if (EFI_ERROR(UefiDecompressGetInfo(Driver.Image.data(), Size, &Original, &ScratchSize)) ||
      Original > kMostOutput) {
    return;
  }
  std::vector<UINT8> Output(Original), Scratch(ScratchSize);
  UefiDecompress(Driver.Image.data(), Size, Output.data(), Original, Scratch.data(), ScratchSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartFuzzInput();
  UINTN Index = 0;
  PciRomWalk(FuzzInput(Data, Size), Index, Use);
  return 0;
}
