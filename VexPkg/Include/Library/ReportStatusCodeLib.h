// Progress, error and debug codes; any other class is EFI_UNSUPPORTED. Unless a caller is named, it
// is the image's file GUID.
#pragma once

#include <Base/Status.h>
#include <Pi/StatusCode.h>

constexpr bool IsStatusCodeReported(EFI_STATUS_CODE_TYPE Type) {
  const EFI_STATUS_CODE_TYPE Class = Type & EFI_STATUS_CODE_TYPE_MASK;
  return Class == EFI_PROGRESS_CODE || Class == EFI_ERROR_CODE || Class == EFI_DEBUG_CODE;
}

// The longest record, header included, that is built on the stack.
inline constexpr UINTN kStatusCodeStackRecordSize = 512;

// DXE: EFI_UNSUPPORTED while the status-code protocol is absent.
EFI_STATUS ReportStatusCodeViaProtocol(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data);
EFI_STATUS ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);

// A longer record needs pool, so above TPL_NOTIFY it is EFI_OUT_OF_RESOURCES.
EFI_STATUS ReportStatusCodeExData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                  const EFI_GUID* ExtendedDataGuid, const void* ExtendedData,
                                  UINTN ExtendedDataSize);

// PEI: a report that nobody receives yet succeeds. A longer record is EFI_OUT_OF_RESOURCES.
EFI_STATUS PeiReportStatusCodeViaServices(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                          const EFI_GUID* CallerId,
                                          const EFI_STATUS_CODE_DATA* Data);
EFI_STATUS PeiReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
EFI_STATUS PeiReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       const void* Data, UINTN DataSize);
inline EFI_STATUS PeiReportProgressCodeWithData(EFI_STATUS_CODE_VALUE Value, const void* Data,
                                                UINTN DataSize) {
  return PeiReportStatusCodeWithData(EFI_PROGRESS_CODE, Value, Data, DataSize);
}
