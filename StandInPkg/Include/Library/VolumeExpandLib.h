// The packed volumes of the code flash, and their decoders (DEPENDS VolumeExpandLib). It keeps no
// globals and allocates nothing: each decoder works in the scratch that it is given, so that SEC
// can run it from the flash.
#pragma once

#include <span>

#include <Guid/PackedVolumes.h>
#include <Support/ByteReader.h>

enum class ExpandResult {
  Expanded,
  UnknownDecoder,  // The section's GUID names no decoder that is built in.
  Truncated,       // The section or its stream ends before the volume does.
  WrongSize,       // The stream decodes to another size than its header says.
  Damaged,         // The stream is not one the decoder can read, or its checksum fails.
  NoRoom,          // The header's size is larger than the volume's place.
  NoScratch,       // The decoder needs more scratch than it is given.
};

struct PackedVolume {
  EFI_GUID Decoder;
  PACKED_STREAM_HEADER Header;
  ByteSpan Stream;
};

// The bytes of zstd's decoding context, which must be in the scratch, 8-byte aligned.
UINTN ZstdScratchSize();

// The Index-th packed volume of the code flash. Truncated when the sections end before it (an
// erased header ends them), Damaged when that section is not a GUID-defined one with a header.
ExpandResult ReadPackedVolume(ByteSpan CodeFlash, UINTN Index, PackedVolume& Volume);

// Writes the volume's used bytes to the start of Place and nothing else but Scratch; the rest of
// Place is left alone.
ExpandResult ExpandVolume(const PackedVolume& Volume, std::span<UINT8> Place,
                          std::span<UINT8> Scratch);
