// StatusSinkPei's handler, which StatusRouterPei calls for every status code.
#pragma once

#include <Pi/PeiServices.h>

// Always EFI_SUCCESS. The caller and the extended data are not kept.
EFI_STATUS EFIAPI StatusSinkMemoryWorker(const EFI_PEI_SERVICES** PeiServices,
                                         EFI_STATUS_CODE_TYPE CodeType, EFI_STATUS_CODE_VALUE Value,
                                         UINT32 Instance, const EFI_GUID* CallerId,
                                         const EFI_STATUS_CODE_DATA* Data);

EFI_STATUS StatusSinkPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                   const EFI_PEI_SERVICES** PeiServices);
