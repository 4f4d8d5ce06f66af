// The UEFI IPv4 configuration protocol, version 2: the policy, address, gateways and DNS servers
// of one network interface, with notification of each change. Addresses are in network order.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/Ip4.h>
#include <Uefi/NetworkAddress.h>

enum EFI_IP4_CONFIG2_DATA_TYPE : UINT32 {
  Ip4Config2DataTypeInterfaceInfo,  // EFI_IP4_CONFIG2_INTERFACE_INFO, read only.
  Ip4Config2DataTypePolicy,         // EFI_IP4_CONFIG2_POLICY.
  Ip4Config2DataTypeManualAddress,  // EFI_IP4_CONFIG2_MANUAL_ADDRESS.
  Ip4Config2DataTypeGateway,        // A table of EFI_IPv4_ADDRESS.
  Ip4Config2DataTypeDnsServer,      // A table of EFI_IPv4_ADDRESS.
  Ip4Config2DataTypeMaximum,
};

inline constexpr UINTN EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE = 32;

struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  CHAR16 Name[EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  EFI_IP4_ROUTE_TABLE* RouteTable;  // RouteTableSize entries, in the same allocation.
};
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128 &&
              offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddress) == 72 &&
              offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104 &&
              offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120);

enum EFI_IP4_CONFIG2_POLICY : UINT32 {
  Ip4Config2PolicyStatic,
  Ip4Config2PolicyDhcp,
  Ip4Config2PolicyMax,
};
static_assert(sizeof(EFI_IP4_CONFIG2_POLICY) == 4);

struct EFI_IP4_CONFIG2_MANUAL_ADDRESS {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8);

struct EFI_IP4_CONFIG2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "5B446ED1-E30B-4FAA-871A-3654ECA36080"_guid;

  using THIS = EFI_IP4_CONFIG2_PROTOCOL;

  // Sets one item; DataSize 0 with Data NULL clears it (where the type allows).
  // EFI_INVALID_PARAMETER  A bad size or value.   EFI_WRITE_PROTECTED  A read-only type.
  // EFI_ACCESS_DENIED      Not allowed under the current policy.
  // EFI_NOT_READY          Accepted; applied when the address is configured.
  // EFI_OUT_OF_RESOURCES   EFI_DEVICE_ERROR
  EFI_STATUS(EFIAPI* SetData)(THIS* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize,
                              void* Data);

  // EFI_BUFFER_TOO_SMALL  *DataSize is set to the size needed.
  // EFI_NOT_READY         The item is being configured.   EFI_NOT_FOUND  The item is not set.
  EFI_STATUS(EFIAPI* GetData)(THIS* This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN* DataSize,
                              void* Data);

  // Signals Event whenever the item changes.
  // EFI_ACCESS_DENIED  Registered already.
  EFI_STATUS(EFIAPI* RegisterDataNotify)(THIS* This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                         EFI_EVENT Event);
  // EFI_NOT_FOUND  Not registered.
  EFI_STATUS(EFIAPI* UnregisterDataNotify)(THIS* This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                           EFI_EVENT Event);
};
static_assert(sizeof(EFI_IP4_CONFIG2_PROTOCOL) == 32);
