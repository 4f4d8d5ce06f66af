// The UEFI address resolution protocol: maps protocol addresses to hardware addresses on one
// network interface, answers the requests of peers and keeps a cache.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Protocol/ServiceBinding.h>

struct EFI_ARP_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "F44C00EE-1F2C-4A00-AA09-1C9F3E0800A3"_guid;
};

struct EFI_ARP_CONFIG_DATA {
  UINT16 SwAddressType;  // An Ethernet type, host order: 0x0800 for IPv4.
  UINT8 SwAddressLength;
  void* StationAddress;  // Network order.
  UINT32 EntryTimeOut;   // In 100 ns units; 0: the default.
  UINT32 RetryCount;     // 0: the default.
  UINT32 RetryTimeOut;   // In 100 ns units; 0: the default.
};
static_assert(sizeof(EFI_ARP_CONFIG_DATA) == 32 &&
              offsetof(EFI_ARP_CONFIG_DATA, EntryTimeOut) == 16);

// A cache entry as Find returns it, followed by its hardware and then its protocol address.
#pragma pack(push, 1)
struct EFI_ARP_FIND_DATA {
  UINT32 Size;  // This record and both addresses.
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ARP_FIND_DATA) == 12);

struct EFI_ARP_PROTOCOL {
  static constexpr EFI_GUID kGuid = "F4B427BB-BA21-4F16-BC4E-43E416AB619C"_guid;

  using THIS = EFI_ARP_PROTOCOL;

  // Binds the child to one station address, or with NULL unbinds it and cancels its requests.
  // EFI_ACCESS_DENIED  Configured already with another address.
  EFI_STATUS(EFIAPI* Configure)(THIS* This, const EFI_ARP_CONFIG_DATA* ConfigData);

  EFI_STATUS(EFIAPI* Add)(THIS* This, BOOLEAN DenyFlag, const void* TargetSwAddress,
                          const void* TargetHwAddress, UINT32 TimeoutValue, BOOLEAN Overwrite);
  EFI_STATUS(EFIAPI* Find)(THIS* This, BOOLEAN BySwAddress, const void* AddressBuffer,
                           UINT32* EntryLength, UINT32* EntryCount, EFI_ARP_FIND_DATA** Entries,
                           BOOLEAN Refresh);
  EFI_STATUS(EFIAPI* Delete)(THIS* This, BOOLEAN BySwAddress, const void* AddressBuffer);
  EFI_STATUS(EFIAPI* Flush)(THIS* This);

  // Resolves TargetSwAddress into TargetHwAddress.
  // EFI_SUCCESS    Found in the cache; TargetHwAddress is filled, ResolvedEvent not signalled.
  // EFI_NOT_READY  A request is on the wire; ResolvedEvent is signalled when it is answered, or
  //                when the retries run out with TargetHwAddress left zero.
  // EFI_NOT_STARTED  The child is not configured.
  EFI_STATUS(EFIAPI* Request)(THIS* This, const void* TargetSwAddress, EFI_EVENT ResolvedEvent,
                              void* TargetHwAddress);

  // Cancels the requests that match both arguments (NULL matches any), signalling their events.
  // EFI_NOT_FOUND  None matched.
  EFI_STATUS(EFIAPI* Cancel)(THIS* This, const void* TargetSwAddress, EFI_EVENT ResolvedEvent);
};
static_assert(sizeof(EFI_ARP_PROTOCOL) == 56);
