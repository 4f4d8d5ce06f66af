// Status codes through the PEI services.
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/PeiServicesLib.h>
#include <Library/ReportStatusCodeLib.h>

EFI_STATUS PeiReportStatusCodeViaServices(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                          const EFI_GUID* CallerId,
                                          const EFI_STATUS_CODE_DATA* Data) {
  if (!IsStatusCodeReported(Type)) return EFI_UNSUPPORTED;
  const EFI_STATUS Status =
      CallPeiService<&EFI_PEI_SERVICES::ReportStatusCode>(Type, Value, 0U, CallerId, Data);
  return Status == EFI_NOT_AVAILABLE_YET ? EFI_SUCCESS : Status;
}

EFI_STATUS PeiReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return PeiReportStatusCodeViaServices(Type, Value, &gImageFileGuid, nullptr);
}

EFI_STATUS PeiReportStatusCodeWithData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       const void* Data, UINTN DataSize) {
  struct {
    EFI_STATUS_CODE_DATA Header;
    UINT8 Data[kStatusCodeStackRecordSize - sizeof Header];
  } Record;
  if (DataSize > sizeof Record.Data) return EFI_OUT_OF_RESOURCES;
  Record.Header = {sizeof Record.Header, static_cast<UINT16>(DataSize),
                   kStatusCodeSpecificDataGuid};
  CopyMem(Record.Data, Data, DataSize);
  return PeiReportStatusCodeViaServices(Type, Value, &gImageFileGuid, &Record.Header);
}
