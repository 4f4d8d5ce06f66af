// The PI disk information protocol: what a storage device says about itself.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// The protocol's Interface: how the device is attached.
inline constexpr EFI_GUID kDiskInfoIdeInterfaceGuid = "5E948FE3-26D3-42B5-AF17-610287188DEC"_guid;
inline constexpr EFI_GUID kDiskInfoScsiInterfaceGuid = "08F74BAA-EA36-41D9-9521-21A70F8780BC"_guid;
inline constexpr EFI_GUID kDiskInfoUsbInterfaceGuid = "CB871572-C11A-47B5-B492-675EAFA77727"_guid;
inline constexpr EFI_GUID kDiskInfoAhciInterfaceGuid = "9E498932-4ABC-45AF-A34D-0247787BE7C6"_guid;
inline constexpr EFI_GUID kDiskInfoNvmeInterfaceGuid = "3AB14680-5D3F-4A4D-BCDC-CC380018C7F7"_guid;
inline constexpr EFI_GUID kDiskInfoUfsInterfaceGuid = "4B3029CC-6B98-47FB-BC96-76DCB80441F0"_guid;
inline constexpr EFI_GUID kDiskInfoSdMmcInterfaceGuid = "8DEEC992-D39C-4A5C-AB6B-986E14242B9D"_guid;

struct EFI_DISK_INFO_PROTOCOL {
  static constexpr EFI_GUID kGuid = "D432A67F-14DC-484B-B3BB-3F0291849327"_guid;

  EFI_GUID Interface;

  // The sizes are in and out, in bytes.
  // EFI_NOT_FOUND         The device does not answer this.
  // EFI_BUFFER_TOO_SMALL  The size now says how much is needed.
  EFI_STATUS(EFIAPI* Inquiry)(EFI_DISK_INFO_PROTOCOL* This, void* InquiryData,
                              UINT32* InquiryDataSize);
  EFI_STATUS(EFIAPI* Identify)(EFI_DISK_INFO_PROTOCOL* This, void* IdentifyData,
                               UINT32* IdentifyDataSize);
  EFI_STATUS(EFIAPI* SenseData)(EFI_DISK_INFO_PROTOCOL* This, void* SenseData,
                                UINT32* SenseDataSize, UINT8* SenseDataNumber);
  EFI_STATUS(EFIAPI* WhichIde)(EFI_DISK_INFO_PROTOCOL* This, UINT32* IdeChannel, UINT32* IdeDevice);
};
static_assert(sizeof(EFI_DISK_INFO_PROTOCOL) == 48);
