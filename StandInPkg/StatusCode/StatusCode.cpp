// The status code driver: error codes go to the debug log, progress codes nowhere.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Pi/StatusCode.h>
#include <Protocol/StatusCode.h>

namespace {

// Main installs a protocol whose function looks at the type bits, writes errors to the log with
// their caller, and reports success in either case.
EFI_STATUS EFIAPI ReportStatusCode(UINT32 Type, UINT32 Value, UINT32 Instance,
                                   const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA*) {
  if ((Type & EFI_STATUS_CODE_TYPE_MASK) != EFI_ERROR_CODE) return EFI_SUCCESS;
  // The caller is optional. Without one the log shows a zero GUID, as %g needs one to read.
  const EFI_GUID Caller = CallerId != nullptr ? *CallerId : EFI_GUID{};
  WriteDebugMessage(DEBUG_ERROR, "ERROR: C%08x:V%08x I%x %g\n", Type, Value, Instance, &Caller);
  return EFI_SUCCESS;
}

EFI_STATUS_CODE_PROTOCOL mStatusCode{ReportStatusCode};

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_HANDLE Handle = nullptr;
  return InstallProtocol(Handle, mStatusCode);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
