// The encoder of eficompress: a buffer into the UEFI compressed format, always the same bytes for
// the same input.
#pragma once

#include <Base/Status.h>

// Compresses SourceSize bytes. DestinationSize holds the room on entry and the image's size on
// return; with no destination and no room the call only measures.
//   EFI_BUFFER_TOO_SMALL  the image did not fit; DestinationSize is what it needs.
//   EFI_OUT_OF_RESOURCES  the working storage could not be had.
EFI_STATUS ShellCompressBuffer(const void* Source, UINT64 SourceSize, void* Destination,
                               UINT64* DestinationSize);
