// The decoder of the UEFI compressed format: an 8-byte header (compressed size, original size,
// both UINT32) and blocks of static Huffman codes over LZ77 items with an 8 KiB window.
#pragma once

#include <Base/Status.h>

// The sizes of the original data and of the scratch area that UefiDecompress needs.
//   EFI_INVALID_PARAMETER  the source is shorter than its header, or than its header says.
EFI_STATUS UefiDecompressGetInfo(const void* Source, UINT32 SourceSize, UINT32* DestinationSize,
                                 UINT32* ScratchSize);

// Expands Source into Destination. Every table, length and distance of the stream is checked;
// nothing is written outside Destination's original size.
//   EFI_INVALID_PARAMETER  the source is corrupt, or a buffer is smaller than GetInfo says.
EFI_STATUS UefiDecompress(const void* Source, UINT32 SourceSize, void* Destination,
                          UINT32 DestinationSize, void* Scratch, UINT32 ScratchSize);
