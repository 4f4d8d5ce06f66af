// The PI status code protocol, which receives the progress and error codes of DXE images.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_STATUS_CODE_DATA;

struct EFI_STATUS_CODE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "D2B2B828-0826-48A7-B3DF-983C006024F0"_guid;

  EFI_STATUS(EFIAPI* ReportStatusCode)(UINT32 Type, UINT32 Value, UINT32 Instance,
                                       const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data);
};
