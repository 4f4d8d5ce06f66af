// The UEFI HII font protocol. The firmware looks for it but calls none of its members.
#pragma once

#include <Base/Guid.h>

struct EFI_HII_FONT_PROTOCOL {
  static constexpr EFI_GUID kGuid = "E9CA4775-8657-47FC-97E7-7ED65A084324"_guid;
};
