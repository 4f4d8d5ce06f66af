// The UEFI TCPv6 protocol: one connection, active or listening, over the IPv6 protocol. Ports are
// in host order. The tokens and the receive and transmit data have the TCPv4 layout.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/Tcp4.h>
#include <Uefi/NetworkAddress.h>

struct EFI_IP6_MODE_DATA;

struct EFI_TCP6_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "EC20EB79-6C1A-4664-9A0D-D2E4CC16D664"_guid;
};

struct EFI_TCP6_ACCESS_POINT {
  EFI_IPv6_ADDRESS StationAddress;  // All zeros: the address the IPv6 driver chooses.
  UINT16 StationPort;               // 0: any free port.
  EFI_IPv6_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;  // TRUE: connect; FALSE: listen.
};
static_assert(sizeof(EFI_TCP6_ACCESS_POINT) == 38 &&
              offsetof(EFI_TCP6_ACCESS_POINT, RemoteAddress) == 18 &&
              offsetof(EFI_TCP6_ACCESS_POINT, ActiveFlag) == 36);

struct EFI_TCP6_OPTION {
  UINT32 ReceiveBufferSize;
  UINT32 SendBufferSize;
  UINT32 MaxSynBackLog;
  UINT32 ConnectionTimeout;  // Seconds.
  UINT32 DataRetries;
  UINT32 FinTimeout;
  UINT32 TimeWaitTimeout;
  UINT32 KeepAliveProbes;
  UINT32 KeepAliveTime;
  UINT32 KeepAliveInterval;
  BOOLEAN EnableNagle;
  BOOLEAN EnableTimeStamp;
  BOOLEAN EnableWindowScaling;
  BOOLEAN EnableSelectiveAck;
  BOOLEAN EnablePathMtuDiscovery;
};
static_assert(sizeof(EFI_TCP6_OPTION) == 48);

struct EFI_TCP6_CONFIG_DATA {
  UINT8 TrafficClass;
  UINT8 HopLimit;
  EFI_TCP6_ACCESS_POINT AccessPoint;
  EFI_TCP6_OPTION* ControlOption;  // NULL: the defaults.
};
static_assert(sizeof(EFI_TCP6_CONFIG_DATA) == 48 &&
              offsetof(EFI_TCP6_CONFIG_DATA, ControlOption) == 40);

using EFI_TCP6_CONNECTION_STATE = EFI_TCP4_CONNECTION_STATE;
using EFI_TCP6_COMPLETION_TOKEN = EFI_TCP4_COMPLETION_TOKEN;
using EFI_TCP6_CONNECTION_TOKEN = EFI_TCP4_CONNECTION_TOKEN;
using EFI_TCP6_LISTEN_TOKEN = EFI_TCP4_LISTEN_TOKEN;
using EFI_TCP6_IO_TOKEN = EFI_TCP4_IO_TOKEN;
using EFI_TCP6_CLOSE_TOKEN = EFI_TCP4_CLOSE_TOKEN;
using EFI_TCP6_RECEIVE_DATA = EFI_TCP4_RECEIVE_DATA;
using EFI_TCP6_TRANSMIT_DATA = EFI_TCP4_TRANSMIT_DATA;

struct EFI_TCP6_PROTOCOL {
  static constexpr EFI_GUID kGuid = "46E44855-BD60-4AB7-AB0D-A679B9447D77"_guid;

  using THIS = EFI_TCP6_PROTOCOL;

  // EFI_NOT_STARTED  Not configured (what can be filled is filled).
  EFI_STATUS(EFIAPI* GetModeData)(THIS* This, EFI_TCP6_CONNECTION_STATE* Tcp6State,
                                  EFI_TCP6_CONFIG_DATA* Tcp6ConfigData,
                                  EFI_IP6_MODE_DATA* Ip6ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData);

  // Configures the connection's end points, or with NULL aborts the connection and resets.
  // EFI_NO_MAPPING  No station address was given and the IPv6 driver has none yet.
  EFI_STATUS(EFIAPI* Configure)(THIS* This, EFI_TCP6_CONFIG_DATA* Tcp6ConfigData);
  EFI_STATUS(EFIAPI* Connect)(THIS* This, EFI_TCP6_CONNECTION_TOKEN* ConnectionToken);
  EFI_STATUS(EFIAPI* Accept)(THIS* This, EFI_TCP6_LISTEN_TOKEN* ListenToken);
  EFI_STATUS(EFIAPI* Transmit)(THIS* This, EFI_TCP6_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(THIS* This, EFI_TCP6_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* Close)(THIS* This, EFI_TCP6_CLOSE_TOKEN* CloseToken);

  // EFI_NOT_FOUND  The token is not queued.
  EFI_STATUS(EFIAPI* Cancel)(THIS* This, EFI_TCP6_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(THIS* This);
};
static_assert(sizeof(EFI_TCP6_PROTOCOL) == 72);
