// A firmware volume as a capsule or a disk could bring it: its header, every file in force and the
// sections of each, encapsulated ones included.
#include <Library/FirmwareVolumeLib.h>

#include "FuzzTarget.h"

namespace {

constexpr UINTN kDeepestNesting = 4;

void WalkSections(ByteSpan Stream, UINTN Depth) {
  SectionWalker Sections(Stream);
  while (const auto Section = Sections.Next()) {
    if (Depth == kDeepestNesting) continue;
    if (Section->Type == EFI_SECTION_GUID_DEFINED) {
      if (const auto Guided = ParseGuidedSection(*Section)) WalkSections(Guided->Data, Depth + 1);
    } else if (Section->Type == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
      if (const auto Inner = FirmwareVolume::Open(Section->Data)) {
        FileWalker Files(*Inner);
        while (const auto File = Files.Next()) WalkSections(File->Data, Depth + 1);
      }
    }
  }
  FindSection(Stream, EFI_SECTION_PE32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  StartFuzzInput();
  const auto Volume = FirmwareVolume::Open(FuzzInput(Data, Size));
  if (!Volume) return 0;
  Volume->RequiredAlignment();
  Volume->ExtendedHeader();
  Volume->UsedSize();
  FileWalker Files(*Volume);
  while (const auto File = Files.Next()) {
    Volume->AttributesOf(*File);
    if (Volume->FileAt(File->Header) == std::nullopt) __builtin_trap();  // Walked, so it is there.
    WalkSections(File->Data, 0);
  }
  Volume->FindFileOfType(EFI_FV_FILETYPE_DRIVER);
  return 0;
}
