// The UEFI simple network protocol: a network interface that sends and receives whole frames.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Uefi/NetworkAddress.h>

enum EFI_SIMPLE_NETWORK_STATE : UINT32 {
  EfiSimpleNetworkStopped,
  EfiSimpleNetworkStarted,
  EfiSimpleNetworkInitialized,
  EfiSimpleNetworkMaxState,
};

inline constexpr UINT32 MAX_MCAST_FILTER_CNT = 16;

inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_UNICAST = 0x01;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST = 0x02;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST = 0x04;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS = 0x08;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST = 0x10;

inline constexpr UINT32 EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT = 0x01;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT = 0x02;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_COMMAND_INTERRUPT = 0x04;
inline constexpr UINT32 EFI_SIMPLE_NETWORK_SOFTWARE_INTERRUPT = 0x08;

// Interface types of the ARP hardware-type registry.
inline constexpr UINT8 NET_IFTYPE_ETHERNET = 0x01;

struct EFI_SIMPLE_NETWORK_MODE {
  UINT32 State;  // EFI_SIMPLE_NETWORK_STATE
  UINT32 HwAddressSize;
  UINT32 MediaHeaderSize;
  UINT32 MaxPacketSize;  // Without the media header.
  UINT32 NvRamSize;
  UINT32 NvRamAccessSize;
  UINT32 ReceiveFilterMask;
  UINT32 ReceiveFilterSetting;
  UINT32 MaxMCastFilterCount;
  UINT32 MCastFilterCount;
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;
  BOOLEAN MacAddressChangeable;
  BOOLEAN MultipleTxSupported;
  BOOLEAN MediaPresentSupported;
  BOOLEAN MediaPresent;
};
static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656 &&
              offsetof(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 552 &&
              offsetof(EFI_SIMPLE_NETWORK_MODE, IfType) == 648);

struct EFI_NETWORK_STATISTICS {
  UINT64 RxTotalFrames;
  UINT64 RxGoodFrames;
  UINT64 RxUndersizeFrames;
  UINT64 RxOversizeFrames;
  UINT64 RxDroppedFrames;
  UINT64 RxUnicastFrames;
  UINT64 RxBroadcastFrames;
  UINT64 RxMulticastFrames;
  UINT64 RxCrcErrorFrames;
  UINT64 RxTotalBytes;
  UINT64 TxTotalFrames;
  UINT64 TxGoodFrames;
  UINT64 TxUndersizeFrames;
  UINT64 TxOversizeFrames;
  UINT64 TxDroppedFrames;
  UINT64 TxUnicastFrames;
  UINT64 TxBroadcastFrames;
  UINT64 TxMulticastFrames;
  UINT64 TxCrcErrorFrames;
  UINT64 TxTotalBytes;
  UINT64 Collisions;
  UINT64 UnsupportedProtocol;
  UINT64 RxDuplicatedFrames;
  UINT64 RxDecryptErrorFrames;
  UINT64 TxErrorFrames;
  UINT64 TxRetryFrames;
};
static_assert(sizeof(EFI_NETWORK_STATISTICS) == 208);

inline constexpr UINT64 EFI_SIMPLE_NETWORK_PROTOCOL_REVISION = 0x00010000;

// Every member but Start gives EFI_NOT_STARTED before Start and, where it needs a running
// interface, EFI_DEVICE_ERROR before Initialize.
struct EFI_SIMPLE_NETWORK_PROTOCOL {
  static constexpr EFI_GUID kGuid = "A19832B9-AC25-11D3-9A2D-0090273FC14D"_guid;

  using THIS = EFI_SIMPLE_NETWORK_PROTOCOL;

  UINT64 Revision;

  // Stopped -> started. EFI_ALREADY_STARTED.
  EFI_STATUS(EFIAPI* Start)(THIS* This);
  // Started -> stopped.
  EFI_STATUS(EFIAPI* Stop)(THIS* This);
  // Started -> initialized: the device is reset and its buffers set up.
  EFI_STATUS(EFIAPI* Initialize)(THIS* This, UINTN ExtraRxBufferSize, UINTN ExtraTxBufferSize);
  EFI_STATUS(EFIAPI* Reset)(THIS* This, BOOLEAN ExtendedVerification);
  // Initialized -> started: the device stops sending and receiving.
  EFI_STATUS(EFIAPI* Shutdown)(THIS* This);

  // EFI_INVALID_PARAMETER  A bit outside ReceiveFilterMask, or too many multicast addresses.
  EFI_STATUS(EFIAPI* ReceiveFilters)(THIS* This, UINT32 Enable, UINT32 Disable,
                                     BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt,
                                     const EFI_MAC_ADDRESS* MCastFilter);
  EFI_STATUS(EFIAPI* StationAddress)(THIS* This, BOOLEAN Reset, const EFI_MAC_ADDRESS* New);
  EFI_STATUS(EFIAPI* Statistics)(THIS* This, BOOLEAN Reset, UINTN* StatisticsSize,
                                 EFI_NETWORK_STATISTICS* StatisticsTable);
  EFI_STATUS(EFIAPI* MCastIpToMac)(THIS* This, BOOLEAN IPv6, const EFI_IP_ADDRESS* IP,
                                   EFI_MAC_ADDRESS* MAC);
  EFI_STATUS(EFIAPI* NvData)(THIS* This, BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize,
                             void* Buffer);

  // Reports pending interrupts and returns, in *TxBuf, one buffer whose sending has finished (NULL
  // if none). MediaPresent in the mode is brought up to date.
  EFI_STATUS(EFIAPI* GetStatus)(THIS* This, UINT32* InterruptStatus, void** TxBuf);

  // With HeaderSize 0 the buffer holds the whole frame; otherwise the interface fills the media
  // header from DestAddr, SrcAddr (NULL: the current address) and Protocol. Buffer stays the
  // caller's until GetStatus hands it back.
  // EFI_NOT_READY          No room to send now.
  // EFI_BUFFER_TOO_SMALL   BufferSize is below the media header.
  // EFI_INVALID_PARAMETER  HeaderSize is not the media header size, or DestAddr or Protocol is
  //                        missing with a header to fill.
  EFI_STATUS(EFIAPI* Transmit)(THIS* This, UINTN HeaderSize, UINTN BufferSize, void* Buffer,
                               const EFI_MAC_ADDRESS* SrcAddr, const EFI_MAC_ADDRESS* DestAddr,
                               const UINT16* Protocol);

  // Copies one received frame, media header included, and reports its parts.
  // EFI_NOT_READY         Nothing received.
  // EFI_BUFFER_TOO_SMALL  *BufferSize, now the frame's size, is too small; the frame is kept.
  EFI_STATUS(EFIAPI* Receive)(THIS* This, UINTN* HeaderSize, UINTN* BufferSize, void* Buffer,
                              EFI_MAC_ADDRESS* SrcAddr, EFI_MAC_ADDRESS* DestAddr,
                              UINT16* Protocol);

  EFI_EVENT WaitForPacket;
  EFI_SIMPLE_NETWORK_MODE* Mode;
};
static_assert(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 128 &&
              offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, GetStatus) == 88);
