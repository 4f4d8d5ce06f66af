// The decoder behind ExpandVolume. It writes exactly Used, which is as long as the header's used
// size, and fails when the stream gives more or fewer bytes.
#pragma once

#include <Library/VolumeExpandLib.h>

ExpandResult ExpandZstd(const PackedVolume& Volume, std::span<UINT8> Used,
                        std::span<UINT8> Scratch);
