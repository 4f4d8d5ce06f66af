// The UEFI DNSv6 protocol's service binding, through which a driver makes DNSv6 children of a
// network controller.
#pragma once

#include <Base/Guid.h>
#include <Protocol/ServiceBinding.h>

struct EFI_DNS6_SERVICE_BINDING_PROTOCOL : EFI_SERVICE_BINDING_PROTOCOL {
  static constexpr EFI_GUID kGuid = "7F1647C8-B76E-44B2-A565-F70FF19CD19E"_guid;
};
