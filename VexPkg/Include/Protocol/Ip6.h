// The mode data of the UEFI IPv6 protocol, as the protocols above IPv6 report it. The tables are
// the caller's to free.
#pragma once

#include <Base/Types.h>
#include <Uefi/NetworkAddress.h>

struct EFI_IP6_CONFIG_DATA {
  UINT8 DefaultProtocol;
  BOOLEAN AcceptAnyProtocol;
  BOOLEAN AcceptIcmpErrors;
  BOOLEAN AcceptPromiscuous;
  EFI_IPv6_ADDRESS DestinationAddress;
  EFI_IPv6_ADDRESS StationAddress;
  UINT8 TrafficClass;
  UINT8 HopLimit;
  UINT32 FlowLabel;
  UINT32 ReceiveTimeout;
  UINT32 TransmitTimeout;
};
static_assert(sizeof(EFI_IP6_CONFIG_DATA) == 52 &&
              offsetof(EFI_IP6_CONFIG_DATA, StationAddress) == 20 &&
              offsetof(EFI_IP6_CONFIG_DATA, FlowLabel) == 40);

struct EFI_IP6_ADDRESS_INFO {
  EFI_IPv6_ADDRESS Address;
  UINT8 PrefixLength;
};
static_assert(sizeof(EFI_IP6_ADDRESS_INFO) == 17);

struct EFI_IP6_ROUTE_TABLE {
  EFI_IPv6_ADDRESS Gateway;
  EFI_IPv6_ADDRESS Destination;
  UINT8 PrefixLength;
};
static_assert(sizeof(EFI_IP6_ROUTE_TABLE) == 33);

enum EFI_IP6_NEIGHBOR_STATE : UINT32 {
  EfiNeighborInComplete,
  EfiNeighborReachable,
  EfiNeighborStale,
  EfiNeighborDelay,
  EfiNeighborProbe,
};

struct EFI_IP6_NEIGHBOR_CACHE {
  EFI_IPv6_ADDRESS Neighbor;
  EFI_MAC_ADDRESS LinkAddress;
  EFI_IP6_NEIGHBOR_STATE State;
};
static_assert(sizeof(EFI_IP6_NEIGHBOR_CACHE) == 52);

struct EFI_IP6_ICMP_TYPE {
  UINT8 Type;
  UINT8 Code;
};

struct EFI_IP6_MODE_DATA {
  BOOLEAN IsStarted;
  UINT32 MaxPacketSize;
  EFI_IP6_CONFIG_DATA ConfigData;
  BOOLEAN IsConfigured;
  UINT32 AddressCount;
  EFI_IP6_ADDRESS_INFO* AddressList;
  UINT32 GroupCount;
  EFI_IPv6_ADDRESS* GroupTable;
  UINT32 RouteCount;
  EFI_IP6_ROUTE_TABLE* RouteTable;
  UINT32 NeighborCount;
  EFI_IP6_NEIGHBOR_CACHE* NeighborCache;
  UINT32 PrefixCount;
  EFI_IP6_ADDRESS_INFO* PrefixTable;
  UINT32 IcmpTypeCount;
  EFI_IP6_ICMP_TYPE* IcmpTypeList;
};
static_assert(offsetof(EFI_IP6_MODE_DATA, ConfigData) == 8 &&
              offsetof(EFI_IP6_MODE_DATA, AddressList) == 72 && sizeof(EFI_IP6_MODE_DATA) == 160);
