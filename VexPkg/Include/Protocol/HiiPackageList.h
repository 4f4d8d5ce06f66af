// The UEFI HII package list protocol: on an image's handle, the package list in its resources.
#pragma once

#include <Uefi/Hii.h>

struct EFI_HII_PACKAGE_LIST_PROTOCOL : EFI_HII_PACKAGE_LIST_HEADER {
  static constexpr EFI_GUID kGuid = "6A1EE763-D47A-43B4-AABE-EF1DE2AB56FC"_guid;
};
