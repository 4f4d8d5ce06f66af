// The PI load-file PPI: makes the image in a firmware file ready to run.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_LOAD_FILE_PPI {
  static constexpr EFI_GUID kGuid = "B9E0ABFE-5979-4914-977F-6DEE78C278A6"_guid;

  // EFI_NOT_FOUND    The file holds no image.
  // EFI_UNSUPPORTED  The image is malformed, or for another processor.
  EFI_STATUS(EFIAPI* LoadFile)(const EFI_PEI_LOAD_FILE_PPI* This, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_PHYSICAL_ADDRESS* ImageAddress, UINT64* ImageSize,
                               EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* AuthenticationState);
};
