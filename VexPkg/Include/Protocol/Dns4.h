// The UEFI DNSv4 protocol: host-name lookups (RFC 1035) through the servers that the IPv4
// configuration gives or the caller names. Addresses are in network order.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/ServiceBinding.h>
#include <Uefi/NetworkAddress.h>

struct EFI_DNS4_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "B625B186-E063-44F7-8905-6A74DC6F52B4"_guid;
};

struct EFI_DNS4_CONFIG_DATA {
  UINTN DnsServerListCount;
  EFI_IPv4_ADDRESS* DnsServerList;  // NULL: the servers of the IPv4 configuration.
  BOOLEAN UseDefaultSetting;
  BOOLEAN EnableDnsCache;
  UINT8 Protocol;  // 17 (UDP) or 6 (TCP).
  EFI_IPv4_ADDRESS StationIp;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 LocalPort;  // 0: any.
  UINT32 RetryCount;
  UINT32 RetryInterval;  // Seconds.
};
static_assert(sizeof(EFI_DNS4_CONFIG_DATA) == 40 &&
              offsetof(EFI_DNS4_CONFIG_DATA, StationIp) == 19 &&
              offsetof(EFI_DNS4_CONFIG_DATA, LocalPort) == 28 &&
              offsetof(EFI_DNS4_CONFIG_DATA, RetryInterval) == 36);

struct EFI_DNS4_CACHE_ENTRY {
  CHAR16* HostName;
  EFI_IPv4_ADDRESS* IpAddress;
  UINT32 Timeout;  // Seconds.
};
static_assert(sizeof(EFI_DNS4_CACHE_ENTRY) == 24);

// The tables belong to the caller, who frees them.
struct EFI_DNS4_MODE_DATA {
  EFI_DNS4_CONFIG_DATA DnsConfigData;
  UINT32 DnsServerCount;
  EFI_IPv4_ADDRESS* DnsServerList;
  UINT32 DnsCacheCount;
  EFI_DNS4_CACHE_ENTRY* DnsCacheList;
};
static_assert(sizeof(EFI_DNS4_MODE_DATA) == 72 &&
              offsetof(EFI_DNS4_MODE_DATA, DnsServerList) == 48 &&
              offsetof(EFI_DNS4_MODE_DATA, DnsCacheList) == 64);

struct DNS_HOST_TO_ADDR_DATA {
  UINT32 IpCount;
  EFI_IPv4_ADDRESS* IpList;
};
static_assert(sizeof(DNS_HOST_TO_ADDR_DATA) == 16);

struct DNS_ADDR_TO_HOST_DATA {
  CHAR16* HostName;
};

struct DNS_RESOURCE_RECORD {
  CHAR8* QName;
  UINT16 QType;
  UINT16 QClass;
  UINT32 TTL;
  UINT16 DataLength;
  CHAR8* RData;
};
static_assert(sizeof(DNS_RESOURCE_RECORD) == 32 && offsetof(DNS_RESOURCE_RECORD, RData) == 24);

struct DNS_GENERAL_LOOKUP_DATA {
  UINTN RRCount;
  DNS_RESOURCE_RECORD* RRList;
};
static_assert(sizeof(DNS_GENERAL_LOOKUP_DATA) == 16);

// Status is set and Event signalled when the lookup ends; the answer is the caller's to free.
struct EFI_DNS4_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINT32 RetryCount;
  UINT32 RetryInterval;
  union {
    DNS_HOST_TO_ADDR_DATA* H2AData;
    DNS_ADDR_TO_HOST_DATA* A2HData;
    DNS_GENERAL_LOOKUP_DATA* GLookupData;
  } RspData;
};
static_assert(sizeof(EFI_DNS4_COMPLETION_TOKEN) == 32 &&
              offsetof(EFI_DNS4_COMPLETION_TOKEN, RspData) == 24);

struct EFI_DNS4_PROTOCOL {
  static constexpr EFI_GUID kGuid = "AE3D28CC-E05B-4FA1-A011-7EB55A3F1401"_guid;

  using THIS = EFI_DNS4_PROTOCOL;

  // EFI_NOT_STARTED  Not configured.
  EFI_STATUS(EFIAPI* GetModeData)(THIS* This, EFI_DNS4_MODE_DATA* DnsModeData);

  // With NULL: resets, ending every lookup with EFI_ABORTED.
  // EFI_NO_MAPPING  UseDefaultSetting, and the address is not known yet.
  EFI_STATUS(EFIAPI* Configure)(THIS* This, EFI_DNS4_CONFIG_DATA* DnsConfigData);

  // The token's status: EFI_SUCCESS, EFI_TIMEOUT, EFI_NOT_FOUND (no such name), EFI_DEVICE_ERROR,
  // EFI_ABORTED.
  EFI_STATUS(EFIAPI* HostNameToIp)(THIS* This, CHAR16* HostName, EFI_DNS4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* IpToHostName)(THIS* This, EFI_IPv4_ADDRESS IpAddress,
                                   EFI_DNS4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* GeneralLookUp)(THIS* This, CHAR8* QName, UINT16 QType, UINT16 QClass,
                                    EFI_DNS4_COMPLETION_TOKEN* Token);
  EFI_STATUS(EFIAPI* UpdateDnsCache)(THIS* This, BOOLEAN DeleteFlag, BOOLEAN Override,
                                     EFI_DNS4_CACHE_ENTRY DnsCacheEntry);
  EFI_STATUS(EFIAPI* Poll)(THIS* This);

  // EFI_NOT_FOUND  The token is not queued.
  EFI_STATUS(EFIAPI* Cancel)(THIS* This, EFI_DNS4_COMPLETION_TOKEN* Token);
};
static_assert(sizeof(EFI_DNS4_PROTOCOL) == 64);
