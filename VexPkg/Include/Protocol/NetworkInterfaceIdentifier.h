// The UEFI network interface identifier protocol (revision 3.1): what an adapter's undi driver
// tells the network stack about itself.
#pragma once

#include <Base/Guid.h>
#include <Base/Types.h>

struct EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL {
  static constexpr EFI_GUID kGuid = "1ACED566-76ED-4218-BC81-767F1F977A89"_guid;
  UINT64 Revision;
  UINT64 Id;
  UINT64 ImageAddr;
  UINT32 ImageSize;
  CHAR8 StringId[4];
  UINT8 Type;
  UINT8 MajorVer;
  UINT8 MinorVer;
  BOOLEAN Ipv6Supported;
  UINT16 IfNum;
};
static_assert(offsetof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL, Ipv6Supported) == 35);
static_assert(sizeof(EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL) == 40);
