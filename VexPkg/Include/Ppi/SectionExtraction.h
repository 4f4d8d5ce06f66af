// The PPIs that open encapsulating sections. Their output is a stream of sections, never freed.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_DECOMPRESS_PPI {
  static constexpr EFI_GUID kGuid = "1A36E4E7-FAB6-476A-8E75-695A0576FDD7"_guid;

  EFI_STATUS(EFIAPI* Decompress)(const EFI_PEI_DECOMPRESS_PPI* This, const void* InputSection,
                                 void** OutputBuffer, UINTN* OutputSize);
};

// Installed under the GUID of the sections that it opens. The foundation uses it only when a GUID
// HOB of that name, holding the same GUID, exists too.
struct EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_STATUS(EFIAPI* ExtractSection)(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI* This,
                                     const void* InputSection, void** OutputBuffer,
                                     UINTN* OutputSize, UINT32* AuthenticationStatus);
};
