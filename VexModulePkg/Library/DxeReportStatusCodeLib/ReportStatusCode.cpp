// Status codes through the status-code protocol.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Protocol/StatusCode.h>
#include <Support/TplGuard.h>

static EFI_STATUS_CODE_PROTOCOL* mStatusCode = nullptr;

EFI_STATUS ReportStatusCodeViaProtocol(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  if (!IsStatusCodeReported(Type)) return EFI_UNSUPPORTED;
  if (mStatusCode == nullptr && gBS != nullptr)
    mStatusCode = LocateProtocolOrNull<EFI_STATUS_CODE_PROTOCOL>();
  if (mStatusCode == nullptr) return EFI_UNSUPPORTED;
  return mStatusCode->ReportStatusCode(Type, Value, 0, CallerId, Data);
}

EFI_STATUS ReportStatusCodeSimple(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value) {
  return ReportStatusCodeViaProtocol(Type, Value, &gImageFileGuid, nullptr);
}

EFI_STATUS ReportStatusCodeExData(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                  const EFI_GUID* ExtendedDataGuid, const void* ExtendedData,
                                  UINTN ExtendedDataSize) {
  ASSERT_TEXT(ExtendedData != nullptr || ExtendedDataSize == 0,
              "!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))");
  ASSERT_TEXT(ExtendedData == nullptr || ExtendedDataSize != 0,
              "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))");
  using Header = EFI_STATUS_CODE_DATA;
  const auto ReportFrom = [&](Header* Record) {
    *Record = {sizeof(Header), static_cast<UINT16>(ExtendedDataSize),
               ExtendedDataGuid != nullptr ? *ExtendedDataGuid : kStatusCodeSpecificDataGuid};
    CopyMem(Record + 1, ExtendedData, ExtendedDataSize);
    return ReportStatusCodeViaProtocol(Type, Value, &gImageFileGuid, Record);
  };

  alignas(Header) UINT8 OnStack[kStatusCodeStackRecordSize];
  if (ExtendedDataSize <= sizeof OnStack - sizeof(Header))
    return ReportFrom(reinterpret_cast<Header*>(OnStack));

  if (gBS == nullptr || gBS->AllocatePool == nullptr || gBS->FreePool == nullptr)
    return EFI_UNSUPPORTED;
  if (TplGuard{TPL_HIGH_LEVEL}.OldTpl() > TPL_NOTIFY) return EFI_OUT_OF_RESOURCES;
  const auto InPool = PoolPtr<Header>::Zeroed(sizeof(Header) + ExtendedDataSize);
  return InPool ? ReportFrom(InPool.Get()) : EFI_OUT_OF_RESOURCES;
}
