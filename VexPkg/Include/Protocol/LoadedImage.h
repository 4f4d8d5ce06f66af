// The UEFI loaded image protocol, which every image handle carries.
#pragma once

#include <Uefi/SystemTable.h>

inline constexpr UINT32 EFI_LOADED_IMAGE_PROTOCOL_REVISION = 0x1000;

using EFI_IMAGE_UNLOAD = EFI_STATUS(EFIAPI*)(EFI_HANDLE ImageHandle);

struct EFI_LOADED_IMAGE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "5B1B31A1-9562-11D2-8E3F-00A0C969723B"_guid;

  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;

  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;  // The part of the path that follows DeviceHandle's.
  void* Reserved;

  UINT32 LoadOptionsSize;
  void* LoadOptions;

  void* ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_IMAGE_UNLOAD Unload;  // Set by an image that can be unloaded.
};
static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96);

// Its interface is the whole device path from which the image was loaded, or null.
inline constexpr EFI_GUID kLoadedImageDevicePathProtocolGuid =
    "BC62157E-3E33-4FEC-9920-2D3B36D750DF"_guid;
