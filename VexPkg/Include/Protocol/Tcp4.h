// The UEFI TCPv4 protocol: one connection, active or listening, over the IPv4 protocol.
// Addresses are in network order, ports in host order.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/Ip4.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

struct EFI_TCP4_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "00720665-67EB-4A99-BAF7-D3C33A1C7CC9"_guid;
};

struct EFI_TCP4_ACCESS_POINT {
  BOOLEAN UseDefaultAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 StationPort;  // 0: any free port.
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  BOOLEAN ActiveFlag;  // TRUE: connect; FALSE: listen.
};
static_assert(sizeof(EFI_TCP4_ACCESS_POINT) == 20 &&
              offsetof(EFI_TCP4_ACCESS_POINT, StationPort) == 10 &&
              offsetof(EFI_TCP4_ACCESS_POINT, RemoteAddress) == 12 &&
              offsetof(EFI_TCP4_ACCESS_POINT, ActiveFlag) == 18);

struct EFI_TCP4_OPTION {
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
static_assert(sizeof(EFI_TCP4_OPTION) == 48);

struct EFI_TCP4_CONFIG_DATA {
  UINT8 TypeOfService;
  UINT8 TimeToLive;
  EFI_TCP4_ACCESS_POINT AccessPoint;
  EFI_TCP4_OPTION* ControlOption;  // NULL: the defaults.
};
static_assert(sizeof(EFI_TCP4_CONFIG_DATA) == 32 &&
              offsetof(EFI_TCP4_CONFIG_DATA, ControlOption) == 24);

enum EFI_TCP4_CONNECTION_STATE : UINT32 {
  Tcp4StateClosed,
  Tcp4StateListen,
  Tcp4StateSynSent,
  Tcp4StateSynReceived,
  Tcp4StateEstablished,
  Tcp4StateFinWait1,
  Tcp4StateFinWait2,
  Tcp4StateClosing,
  Tcp4StateTimeWait,
  Tcp4StateCloseWait,
  Tcp4StateLastAck,
};

struct EFI_TCP4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
};
static_assert(sizeof(EFI_TCP4_COMPLETION_TOKEN) == 16);

struct EFI_TCP4_CONNECTION_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
};

struct EFI_TCP4_LISTEN_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  EFI_HANDLE NewChildHandle;
};
static_assert(sizeof(EFI_TCP4_LISTEN_TOKEN) == 24);

struct EFI_TCP4_FRAGMENT_DATA {
  UINT32 FragmentLength;
  void* FragmentBuffer;
};
static_assert(sizeof(EFI_TCP4_FRAGMENT_DATA) == 16);

// FragmentTable holds FragmentCount entries: reach them through a pointer.
struct EFI_TCP4_RECEIVE_DATA {
  BOOLEAN UrgentFlag;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_TCP4_RECEIVE_DATA) == 32 &&
              offsetof(EFI_TCP4_RECEIVE_DATA, FragmentTable) == 16);

struct EFI_TCP4_TRANSMIT_DATA {
  BOOLEAN Push;
  BOOLEAN Urgent;
  UINT32 DataLength;
  UINT32 FragmentCount;
  EFI_TCP4_FRAGMENT_DATA FragmentTable[1];
};
static_assert(sizeof(EFI_TCP4_TRANSMIT_DATA) == 32 &&
              offsetof(EFI_TCP4_TRANSMIT_DATA, FragmentTable) == 16);

struct EFI_TCP4_IO_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  union {
    EFI_TCP4_RECEIVE_DATA* RxData;
    EFI_TCP4_TRANSMIT_DATA* TxData;
  } Packet;
};
static_assert(sizeof(EFI_TCP4_IO_TOKEN) == 24);

struct EFI_TCP4_CLOSE_TOKEN {
  EFI_TCP4_COMPLETION_TOKEN CompletionToken;
  BOOLEAN AbortOnClose;  // TRUE: reset instead of an orderly close.
};
static_assert(sizeof(EFI_TCP4_CLOSE_TOKEN) == 24);

struct EFI_TCP4_PROTOCOL {
  static constexpr EFI_GUID kGuid = "65530BC7-A359-410F-B010-5AADC7EC2B62"_guid;

  using THIS = EFI_TCP4_PROTOCOL;

  // EFI_NOT_STARTED  Not configured (what can be filled is filled).
  EFI_STATUS(EFIAPI* GetModeData)(THIS* This, EFI_TCP4_CONNECTION_STATE* Tcp4State,
                                  EFI_TCP4_CONFIG_DATA* Tcp4ConfigData,
                                  EFI_IP4_MODE_DATA* Ip4ModeData,
                                  EFI_MANAGED_NETWORK_CONFIG_DATA* MnpConfigData,
                                  EFI_SIMPLE_NETWORK_MODE* SnpModeData);

  // Configures the connection's end points, or with NULL aborts the connection and resets.
  // EFI_NO_MAPPING  UseDefaultAddress, and the address is not known yet.
  EFI_STATUS(EFIAPI* Configure)(THIS* This, EFI_TCP4_CONFIG_DATA* TcpConfigData);
  EFI_STATUS(EFIAPI* Routes)(THIS* This, BOOLEAN DeleteRoute, EFI_IPv4_ADDRESS* SubnetAddress,
                             EFI_IPv4_ADDRESS* SubnetMask, EFI_IPv4_ADDRESS* GatewayAddress);

  // The token's status: EFI_SUCCESS, EFI_CONNECTION_RESET, EFI_CONNECTION_REFUSED, EFI_TIMEOUT,
  // EFI_ABORTED.
  EFI_STATUS(EFIAPI* Connect)(THIS* This, EFI_TCP4_CONNECTION_TOKEN* ConnectionToken);
  EFI_STATUS(EFIAPI* Accept)(THIS* This, EFI_TCP4_LISTEN_TOKEN* ListenToken);
  EFI_STATUS(EFIAPI* Transmit)(THIS* This, EFI_TCP4_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* Receive)(THIS* This, EFI_TCP4_IO_TOKEN* Token);
  EFI_STATUS(EFIAPI* Close)(THIS* This, EFI_TCP4_CLOSE_TOKEN* CloseToken);

  // EFI_NOT_FOUND  The token is not queued.
  EFI_STATUS(EFIAPI* Cancel)(THIS* This, EFI_TCP4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* Poll)(THIS* This);
};
static_assert(sizeof(EFI_TCP4_PROTOCOL) == 80);
