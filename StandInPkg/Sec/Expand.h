// Expansion of the volumes that the code flash holds packed.
#pragma once

#include <Guid/PackedVolumes.h>
#include <Platform/MemoryMap.h>

// Writes the volume's used bytes to Place, and nothing else but Scratch. False if the stream is
// damaged.
bool ExpandVolume(const PACKED_VOLUME& Volume, MemoryRegion Place, MemoryRegion Scratch);
