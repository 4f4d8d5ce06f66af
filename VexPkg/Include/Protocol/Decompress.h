// The UEFI decompress protocol: expands images in the UEFI compressed format.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_DECOMPRESS_PROTOCOL {
  static constexpr EFI_GUID kGuid = "D8117CFE-94A6-11D4-9A3A-0090273FC14D"_guid;

  // The sizes that Decompress needs, from the image's header.
  //   EFI_INVALID_PARAMETER  the source is shorter than its header says.
  EFI_STATUS(EFIAPI* GetInfo)(EFI_DECOMPRESS_PROTOCOL* This, const void* Source, UINT32 SourceSize,
                              UINT32* DestinationSize, UINT32* ScratchSize);
  //   EFI_INVALID_PARAMETER  the source is corrupt, or a buffer is smaller than GetInfo said.
  EFI_STATUS(EFIAPI* Decompress)(EFI_DECOMPRESS_PROTOCOL* This, const void* Source,
                                 UINT32 SourceSize, void* Destination, UINT32 DestinationSize,
                                 void* Scratch, UINT32 ScratchSize);
};
static_assert(sizeof(EFI_DECOMPRESS_PROTOCOL) == 16);
