// Finds the packed volumes and hands each to its decoder.
#include <Library/FirmwareVolumeLib.h>
#include <Library/VolumeExpandLib.h>

#include "Decoders.h"

ExpandResult ReadPackedVolume(ByteSpan CodeFlash, UINTN Index, PackedVolume& Volume) {
  SectionWalker Sections{CodeFlash};
  auto Section = Sections.Next();
  for (; Section && Index != 0; --Index) Section = Sections.Next();
  if (!Section) return ExpandResult::Truncated;

  const auto Guided = ParseGuidedSection(*Section);
  if (!Guided) return ExpandResult::Damaged;
  ByteReader Reader{Guided->Data};
  const auto Header = Reader.Read<PACKED_STREAM_HEADER>();
  if (!Header) return ExpandResult::Truncated;
  Volume = {Guided->Definition, *Header, Reader.Rest()};
  return ExpandResult::Expanded;
}

ExpandResult ExpandVolume(const PackedVolume& Volume, std::span<UINT8> Place,
                          std::span<UINT8> Scratch) {
  if (Volume.Header.UsedSize > Place.size()) return ExpandResult::NoRoom;
  const std::span<UINT8> Used = Place.first(Volume.Header.UsedSize);
  if (Volume.Decoder == kZstdPackedVolumeGuid) return ExpandZstd(Volume, Used, Scratch);
  return ExpandResult::UnknownDecoder;
}
