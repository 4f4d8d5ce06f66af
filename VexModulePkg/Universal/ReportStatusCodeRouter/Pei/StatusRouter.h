// The handler tables of StatusRouterPei and its PPI members.
#pragma once

#include <Ppi/ReportStatusCodeHandler.h>

inline constexpr EFI_GUID kStatusCodeHandlerTableGuid = "E701458C-4900-4CA5-B772-3D37949F7927"_guid;
inline constexpr UINTN kStatusCodeHandlersPerTable = 64;

// The data of a GUID HOB. Entries before NumberOfEntries are in use, or 0 once cleared.
struct STATUS_CODE_HANDLER_TABLE {
  UINT64 NumberOfEntries;
  UINT64 Handlers[kStatusCodeHandlersPerTable];
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) + sizeof(STATUS_CODE_HANDLER_TABLE) == 544);

// Always EFI_SUCCESS: the handlers' statuses are ignored.
EFI_STATUS EFIAPI StatusRouterReport(const EFI_PEI_SERVICES** PeiServices,
                                     EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                     UINT32 Instance, const EFI_GUID* CallerId,
                                     const EFI_STATUS_CODE_DATA* Data);
EFI_STATUS EFIAPI StatusRouterRegister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);
EFI_STATUS EFIAPI StatusRouterUnregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback);

EFI_STATUS StatusRouterPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                     const EFI_PEI_SERVICES** PeiServices);
