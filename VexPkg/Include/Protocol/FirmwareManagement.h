// The UEFI firmware management protocol: the firmware images of a device, their versions and
// their update.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// Bits of AttributesSupported and AttributesSetting.
enum : UINT64 {
  IMAGE_ATTRIBUTE_IMAGE_UPDATABLE = 0x01,
  IMAGE_ATTRIBUTE_RESET_REQUIRED = 0x02,
  IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED = 0x04,
  IMAGE_ATTRIBUTE_IN_USE = 0x08,
  IMAGE_ATTRIBUTE_UEFI_IMAGE = 0x10,
};

// The descriptor of one image, in its latest version (4). Earlier versions are prefixes of it:
// version 1 ends before LowestSupportedImageVersion, version 2 before LastAttemptVersion, version 3
// before Dependencies.
struct EFI_FIRMWARE_IMAGE_DESCRIPTOR {
  UINT8 ImageIndex;  // From 1.
  EFI_GUID ImageTypeId;
  UINT64 ImageId;
  CHAR16* ImageIdName;
  UINT32 Version;
  CHAR16* VersionName;
  UINTN Size;
  UINT64 AttributesSupported;
  UINT64 AttributesSetting;
  UINT64 Compatibilities;
  UINT32 LowestSupportedImageVersion;  // Version 2.
  UINT32 LastAttemptVersion;           // Version 3.
  UINT32 LastAttemptStatus;
  UINT64 HardwareInstance;
  void* Dependencies;  // Version 4.
};
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, Compatibilities) == 80);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion) == 88);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LastAttemptVersion) == 92);
static_assert(offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, HardwareInstance) == 104);
static_assert(sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR) == 120);

inline constexpr UINT32 EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION = 4;

// Told of an update's progress, in percent (1 to 100).
using EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS = EFI_STATUS(EFIAPI*)(UINTN Completion);

struct EFI_FIRMWARE_MANAGEMENT_PROTOCOL {
  static constexpr EFI_GUID kGuid = "86C77A67-0B97-4633-A187-49104D0685C7"_guid;

  // The descriptors of the device's images, each *DescriptorSize bytes after the one before.
  // *PackageVersionName is a pool text that the caller frees.
  //   EFI_BUFFER_TOO_SMALL  *ImageInfoSize now holds the size needed.
  EFI_STATUS(EFIAPI* GetImageInfo)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINTN* ImageInfoSize,
                                   EFI_FIRMWARE_IMAGE_DESCRIPTOR* ImageInfo,
                                   UINT32* DescriptorVersion, UINT8* DescriptorCount,
                                   UINTN* DescriptorSize, UINT32* PackageVersion,
                                   CHAR16** PackageVersionName);
  EFI_STATUS(EFIAPI* GetImage)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex,
                               void* Image, UINTN* ImageSize);
  EFI_STATUS(EFIAPI* SetImage)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex,
                               const void* Image, UINTN ImageSize, const void* VendorCode,
                               EFI_FIRMWARE_MANAGEMENT_UPDATE_IMAGE_PROGRESS Progress,
                               CHAR16** AbortReason);
  EFI_STATUS(EFIAPI* CheckImage)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT8 ImageIndex,
                                 const void* Image, UINTN ImageSize, UINT32* ImageUpdatable);
  EFI_STATUS(EFIAPI* GetPackageInfo)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, UINT32* PackageVersion,
                                     CHAR16** PackageVersionName, UINT32* PackageVersionNameMaxLen,
                                     UINT64* AttributesSupported, UINT64* AttributesSetting);
  EFI_STATUS(EFIAPI* SetPackageInfo)(EFI_FIRMWARE_MANAGEMENT_PROTOCOL* This, const void* Image,
                                     UINTN ImageSize, const void* VendorCode, UINT32 PackageVersion,
                                     const CHAR16* PackageVersionName);
};
static_assert(sizeof(EFI_FIRMWARE_MANAGEMENT_PROTOCOL) == 48);
