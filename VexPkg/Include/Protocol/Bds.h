// The PI boot device selection protocol: where the DXE core goes when it has dispatched all it can.
#pragma once

#include <Base/Guid.h>

struct EFI_BDS_ARCH_PROTOCOL {
  static constexpr EFI_GUID kGuid = "665E3FF6-46CC-11D4-9A38-0090273FC14D"_guid;

  // Does not return.
  void(EFIAPI* Entry)(EFI_BDS_ARCH_PROTOCOL* This);
};
