// The PPI with which modules ask to see every status code of the PEI phase.
#pragma once

#include <Pi/PeiServices.h>

// What the router passes on unchanged; its status is ignored.
using EFI_PEI_RSC_HANDLER_CALLBACK = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                         EFI_STATUS_CODE_TYPE Type,
                                                         EFI_STATUS_CODE_VALUE Value,
                                                         UINT32 Instance, const EFI_GUID* CallerId,
                                                         const EFI_STATUS_CODE_DATA* Data);

struct EFI_PEI_RSC_HANDLER_PPI {
  static constexpr EFI_GUID kGuid = "0065D394-9951-4144-82A3-0AFC8579C251"_guid;

  // EFI_INVALID_PARAMETER  Callback is null.
  // EFI_ALREADY_STARTED    It is registered already.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* Register)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

  // EFI_INVALID_PARAMETER  Callback is null.
  // EFI_NOT_FOUND          It is not registered.
  EFI_STATUS(EFIAPI* Unregister)(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
};
static_assert(sizeof(EFI_PEI_RSC_HANDLER_PPI) == 16);
