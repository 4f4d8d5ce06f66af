// The UEFI extended SCSI pass-thru protocol: SCSI requests to the targets and logical units of one
// SCSI channel. Targets are 16-byte identifiers; 16 bytes of 0xFF ask for the first one.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_DEVICE_PATH_PROTOCOL;

inline constexpr UINTN TARGET_MAX_BYTES = 16;

inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL = 0x0001;
inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL = 0x0002;
inline constexpr UINT32 EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_NONBLOCKIO = 0x0004;

struct EFI_EXT_SCSI_PASS_THRU_MODE {
  UINT32 AdapterId;
  UINT32 Attributes;
  UINT32 IoAlign;
};

enum : UINT8 {
  EFI_EXT_SCSI_DATA_DIRECTION_READ = 0,
  EFI_EXT_SCSI_DATA_DIRECTION_WRITE = 1,
  EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL = 2,
};

inline constexpr UINT8 EFI_EXT_SCSI_STATUS_HOST_ADAPTER_OK = 0x00;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_GOOD = 0x00;
inline constexpr UINT8 EFI_EXT_SCSI_STATUS_TARGET_CHECK_CONDITION = 0x02;

struct EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET {
  UINT64 Timeout;  // 100 ns units; 0 waits for ever.
  void* InDataBuffer;
  void* OutDataBuffer;
  void* SenseData;
  void* Cdb;
  UINT32 InTransferLength;
  UINT32 OutTransferLength;
  UINT8 CdbLength;
  UINT8 DataDirection;
  UINT8 HostAdapterStatus;
  UINT8 TargetStatus;
  UINT8 SenseDataLength;
};
static_assert(sizeof(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET) == 56 &&
              offsetof(EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET, CdbLength) == 48);

struct EFI_EXT_SCSI_PASS_THRU_PROTOCOL {
  static constexpr EFI_GUID kGuid = "143B7632-B81B-4CB7-ABD3-B625A5B9BFFE"_guid;

  using THIS = EFI_EXT_SCSI_PASS_THRU_PROTOCOL;

  EFI_EXT_SCSI_PASS_THRU_MODE* Mode;

  // Sends the packet's CDB and moves its data. Event NULL: blocking.
  // EFI_BAD_BUFFER_SIZE  The transfer lengths were changed to what the device could do.
  // EFI_NOT_READY        Too many requests are outstanding; try again.
  // EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_UNSUPPORTED, EFI_TIMEOUT
  EFI_STATUS(EFIAPI* PassThru)(THIS* This, UINT8* Target, UINT64 Lun,
                               EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet, EFI_EVENT Event);
  // EFI_NOT_FOUND  No more.
  EFI_STATUS(EFIAPI* GetNextTargetLun)(THIS* This, UINT8** Target, UINT64* Lun);
  // The caller frees *DevicePath.
  EFI_STATUS(EFIAPI* BuildDevicePath)(THIS* This, UINT8* Target, UINT64 Lun,
                                      EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  EFI_STATUS(EFIAPI* GetTargetLun)(THIS* This, EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINT8** Target,
                                   UINT64* Lun);
  EFI_STATUS(EFIAPI* ResetChannel)(THIS* This);
  EFI_STATUS(EFIAPI* ResetTargetLun)(THIS* This, UINT8* Target, UINT64 Lun);
  EFI_STATUS(EFIAPI* GetNextTarget)(THIS* This, UINT8** Target);
};
static_assert(sizeof(EFI_EXT_SCSI_PASS_THRU_PROTOCOL) == 64);
