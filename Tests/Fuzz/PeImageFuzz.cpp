// A PE32+ or TE image from a disk or a volume, through the loader: headers, sections and fix-ups.
#include <cstdlib>
#include <memory>

#include <Base/Address.h>
#include <Library/PeCoffLib.h>

#include "FuzzTarget.h"

namespace {

constexpr UINT64 kLargestImage = 16ULL << 20;
constexpr UINT64 kLargestFixupLog = 1ULL << 20;

struct FreeDeleter {
  void operator()(void* Pointer) const { std::free(Pointer); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartFuzzInput();
  const ByteSpan File = FuzzInput(Data, Size);
  PE_COFF_IMAGE_CONTEXT Context = ImageContextFor(File);
  if (PeCoffLoaderGetImageInfo(Context) != EFI_SUCCESS) return 0;
  // What a caller would refuse to allocate.
  if (Context.ImageSize == 0 || Context.ImageSize > kLargestImage) return 0;
  const UINTN Alignment = std::max<UINTN>(Context.SectionAlignment, 16);
  if (Alignment > 64_KiB || (Alignment & (Alignment - 1)) != 0) return 0;
  const std::unique_ptr<void, FreeDeleter> Memory{
      std::aligned_alloc(Alignment, AlignUp(Context.ImageSize, Alignment))};
  Context.ImageAddress = ToAddress(Memory.get());
  if (PeCoffLoaderLoadImage(Context) != EFI_SUCCESS) return 0;
  if (Context.FixupDataSize > kLargestFixupLog) return 0;
  std::vector<UINT8> Log(Context.FixupDataSize);
  Context.FixupData = Log.data();
  if (PeCoffLoaderRelocateImage(Context) != EFI_SUCCESS) return 0;
  PeCoffLoaderRelocateForRuntime(Context, 0xFFFF800000000000);
  return 0;
}
