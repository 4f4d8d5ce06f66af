// The form browser driver: its two protocols.
#include <Library/HiiDrivers.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/FormBrowserExtension.h>

#include "Visit.h"

namespace {

EFI_STATUS EFIAPI SendForm(const EFI_FORM_BROWSER2_PROTOCOL* /*This*/,
                           const EFI_HII_HANDLE* Handles, UINTN HandleCount,
                           const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                           const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                           EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Handles == nullptr) return EFI_INVALID_PARAMETER;
  const auto* Engine = LocateProtocolOrNull<FORM_RENDERER_PROTOCOL>();
  if (Engine == nullptr) return EFI_UNSUPPORTED;
  // A zero GUID asks for the same as none at all: the first form set of each handle.
  if (FormSetGuid != nullptr && *FormSetGuid == EFI_GUID{}) FormSetGuid = nullptr;
  if (ActionRequest != nullptr) *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;

  for (const EFI_HII_HANDLE Handle : std::span{Handles, HandleCount}) {
    // Each handle gets a visit of its own, so edits and history do not carry over to the next.
    Visit Current{*Engine, ScreenDimensions};
    const EFI_STATUS Status = Current.Run(Handle, FormSetGuid, FormId);
    // Read before the status is looked at, so that a visit that fails after a change that needs a
    // reset still reports it. A later visit never takes the request back.
    if (Current.NeedsReset() && ActionRequest != nullptr) {
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_RESET;
    }
    RETURN_IF_ERROR(Status);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BrowserCallback(const EFI_FORM_BROWSER2_PROTOCOL* /*This*/,
                                  UINTN* ResultsDataSize, EFI_STRING ResultsData,
                                  BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                  const CHAR16* VariableName) {
  if (ResultsDataSize == nullptr || ResultsData == nullptr) return EFI_INVALID_PARAMETER;
  // When a driver's callback calls SendForm again, the data is that of the visit running at the
  // time.
  Visit* const Current = Visit::Innermost();
  if (Current == nullptr || !Current->Store().IsNamed(VariableGuid, VariableName)) {
    return EFI_NOT_FOUND;
  }
  if (!RetrieveData) return Current->Store().ApplyElements(ResultsData);

  PoolString Text;
  RETURN_IF_ERROR(Current->Store().AppendElements(Text));
  const UINTN Size = Text.SizeInBytes();
  // The needed size is stored in any case, while the caller's old value is compared: room for 10
  // bytes and a text of 24 leave 24 there and copy nothing.
  if (std::exchange(*ResultsDataSize, Size) < Size) return EFI_BUFFER_TOO_SMALL;
  CopyMem(ResultsData, Text.CStr(), Size);
  return EFI_SUCCESS;
}

// Static, since whoever locates the protocols uses these very objects.
constinit EFI_FORM_BROWSER2_PROTOCOL mBrowser = {SendForm, BrowserCallback};
constinit FORM_BROWSER_EXTENSION_PROTOCOL mExtension = {.RegisterHotKey = RegisterHotKey,
                                                        .IsResetRequired = IsResetRequired};

}  // namespace

EFI_STATUS FormBrowserMain(EFI_HANDLE /*Image*/, EFI_SYSTEM_TABLE* /*System*/) {
  // A null handle makes the call create one for both protocols; if either fails to install,
  // neither stays.
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_FORM_BROWSER2_PROTOCOL::kGuid,
                                                &mBrowser, &FORM_BROWSER_EXTENSION_PROTOCOL::kGuid,
                                                &mExtension, nullptr);
}

UEFI_IMAGE_ENTRY(FormBrowserMain)
