// The UEFI HII image protocol. The firmware looks for it but calls none of its members.
#pragma once

#include <Base/Guid.h>

struct EFI_HII_IMAGE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "31A6406A-6BDF-4E46-B2A2-EBAA89C40920"_guid;
};
