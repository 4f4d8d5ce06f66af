// The UEFI driver diagnostics protocols: tests that a driver runs on a controller it manages.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

using EFI_DRIVER_DIAGNOSTIC_TYPE = UINT32;
enum : EFI_DRIVER_DIAGNOSTIC_TYPE {
  EfiDriverDiagnosticTypeStandard = 0,
  EfiDriverDiagnosticTypeExtended = 1,
  EfiDriverDiagnosticTypeManufacturing = 2,
  EfiDriverDiagnosticTypeCancel = 3,
};

// On EFI_DEVICE_ERROR the driver names the kind of fault in *ErrorType (its own GUID, which the
// caller must not free) and describes it in *Buffer, a pool string of *BufferSize characters
// that the caller frees. Languages are RFC 4646 tags, separated by semicolons.
struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "4D330321-025F-4AAC-90D8-5ED900173B63"_guid;

  // EFI_UNSUPPORTED  The driver does not manage the controller, or lacks the type or language.
  EFI_STATUS(EFIAPI* RunDiagnostics)(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL* This,
                                     EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                     EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                     const CHAR8* Language, EFI_GUID** ErrorType, UINTN* BufferSize,
                                     CHAR16** Buffer);
  const CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL) == 16);

// The older form, whose languages are three-letter ISO 639-2 codes with nothing between them.
struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL {
  static constexpr EFI_GUID kGuid = "0784924F-E296-11D4-9A49-0090273FC14D"_guid;

  EFI_STATUS(EFIAPI* RunDiagnostics)(EFI_DRIVER_DIAGNOSTICS_PROTOCOL* This,
                                     EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                     EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                     const CHAR8* Language, EFI_GUID** ErrorType, UINTN* BufferSize,
                                     CHAR16** Buffer);
  const CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS_PROTOCOL) == 16);
