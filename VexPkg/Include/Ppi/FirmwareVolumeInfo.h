// The two PPIs with which a module announces a firmware volume to the foundation.
#pragma once

#include <Pi/PeiServices.h>

struct EFI_PEI_FIRMWARE_VOLUME_INFO_PPI {
  static constexpr EFI_GUID kGuid = "49EDB1C1-BF21-4761-BB12-EB0031AABB39"_guid;

  EFI_GUID FvFormat;
  void* FvInfo;  // The volume.
  UINT32 FvInfoSize;
  // For a volume that came out of a file; else nullptr.
  const EFI_GUID* ParentFvName;
  const EFI_GUID* ParentFileName;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48);

struct EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI {
  static constexpr EFI_GUID kGuid = "EA7CA24B-DED5-4DAD-A389-BF827E8F9B38"_guid;

  EFI_GUID FvFormat;
  void* FvInfo;
  UINT32 FvInfoSize;
  const EFI_GUID* ParentFvName;
  const EFI_GUID* ParentFileName;
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56);
