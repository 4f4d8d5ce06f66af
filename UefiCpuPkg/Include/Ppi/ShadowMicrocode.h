// Copies the microcode updates that some processors need into memory, from wherever the platform
// keeps them.
#pragma once

#include <Base/Guid.h>

// One entry for each processor.
struct PEI_MICROCODE_CPU_ID {
  UINT32 ProcessorSignature;
  UINT8 PlatformId;
  UINT8 Reserved[3];
};
static_assert(sizeof(PEI_MICROCODE_CPU_ID) == 8);

struct PEI_SHADOW_MICROCODE_PPI {
  static constexpr EFI_GUID kGuid = "430F6965-9A69-41C5-93ED-8BF06435C1C6"_guid;

  // Returns the address and size of a region that holds the updates.
  EFI_STATUS(EFIAPI* ShadowMicrocode)(PEI_SHADOW_MICROCODE_PPI* This, UINTN CpuIdCount,
                                      PEI_MICROCODE_CPU_ID* MicrocodeCpuId, UINTN* BufferSize,
                                      void** Buffer);
};
