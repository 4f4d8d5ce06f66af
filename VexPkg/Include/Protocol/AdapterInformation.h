// The UEFI adapter information protocol: blocks of information about a network adapter, each of a
// type that a GUID names.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Uefi/NetworkAddress.h>

struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  static constexpr EFI_GUID kGuid = "E5DD1403-D622-C24E-8488-C71B17F5E802"_guid;

  // *InformationBlock is a pool buffer that the caller frees.
  //   EFI_UNSUPPORTED  the adapter has no block of that type.
  EFI_STATUS(EFIAPI* GetInformation)(EFI_ADAPTER_INFORMATION_PROTOCOL* This,
                                     const EFI_GUID* InformationType, void** InformationBlock,
                                     UINTN* InformationBlockSize);
  EFI_STATUS(EFIAPI* SetInformation)(EFI_ADAPTER_INFORMATION_PROTOCOL* This,
                                     const EFI_GUID* InformationType, const void* InformationBlock,
                                     UINTN InformationBlockSize);
  // *InfoTypesBuffer is a pool array that the caller frees.
  EFI_STATUS(EFIAPI* GetSupportedTypes)(EFI_ADAPTER_INFORMATION_PROTOCOL* This,
                                        EFI_GUID** InfoTypesBuffer, UINTN* InfoTypesBufferCount);
};
static_assert(sizeof(EFI_ADAPTER_INFORMATION_PROTOCOL) == 24);

// Whether a cable is in: EFI_SUCCESS, EFI_NO_MEDIA, or EFI_NOT_READY while that is not known.
struct EFI_ADAPTER_INFO_MEDIA_STATE {
  static constexpr EFI_GUID kGuid = "D7C74207-A831-4A26-B1F5-D193065CE8B6"_guid;
  EFI_STATUS MediaState;
};
static_assert(sizeof(EFI_ADAPTER_INFO_MEDIA_STATE) == 8);

struct EFI_ADAPTER_INFO_NETWORK_BOOT {
  static constexpr EFI_GUID kGuid = "1FBD2960-4130-41E5-94AC-D2CF037FB37C"_guid;
  BOOLEAN iScsiIpv4BootCapablity;
  BOOLEAN iScsiIpv6BootCapablity;
  BOOLEAN FCoeBootCapablity;
  BOOLEAN OffloadCapability;
  BOOLEAN iScsiMpioCapability;
  BOOLEAN iScsiIpv4Boot;
  BOOLEAN iScsiIpv6Boot;
  BOOLEAN FCoeBoot;
};
static_assert(sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT) == 8);

struct EFI_ADAPTER_INFO_SAN_MAC_ADDRESS {
  static constexpr EFI_GUID kGuid = "114DA5EF-2CF1-4E12-9BBB-C470B55205D9"_guid;
  EFI_MAC_ADDRESS SanMacAddress;
};
static_assert(sizeof(EFI_ADAPTER_INFO_SAN_MAC_ADDRESS) == 32);

struct EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT {
  static constexpr EFI_GUID kGuid = "4BD56BE3-4975-4D8A-A0AD-C491204B5D4D"_guid;
  BOOLEAN Ipv6Support;
};
static_assert(sizeof(EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT) == 1);
