// The UEFI form browser protocol: shows form sets and holds their values while they are edited.
#pragma once

#include <Protocol/HiiConfigAccess.h>

struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};

struct EFI_FORM_BROWSER2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "B9D4C360-BCFB-4F9B-9298-53C136982258"_guid;

  // Shows a form set of each handle in turn, until the user or a driver leaves it. It may be
  // called from within a callback. Without FormSetGuid the handle's first form set is shown, with
  // FormId 0 its first form. The last two arguments are optional; *ActionRequest becomes
  // EFI_BROWSER_ACTION_REQUEST_RESET if a change needs a reset.
  // EFI_NOT_FOUND    A handle has no such form set or form; nothing was drawn for it.
  // EFI_UNSUPPORTED  There is no display engine.
  EFI_STATUS(EFIAPI* SendForm)(const EFI_FORM_BROWSER2_PROTOCOL* This,
                               const EFI_HII_HANDLE* Handles, UINTN HandleCount,
                               const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId,
                               const EFI_SCREEN_DESCRIPTOR* ScreenDimensions,
                               EFI_BROWSER_ACTION_REQUEST* ActionRequest);

  // For a driver that the browser has called: retrieves or replaces a varstore's edited values, as
  // a configuration string without its header. The size, in bytes, matters only for retrieving.
  // Without a GUID and a name, the varstore is that of the form set being shown.
  // EFI_BUFFER_TOO_SMALL  *ResultsDataSize is now the size needed.
  // EFI_NOT_FOUND         No form set is being shown, or it has no such varstore.
  EFI_STATUS(EFIAPI* BrowserCallback)(const EFI_FORM_BROWSER2_PROTOCOL* This,
                                      UINTN* ResultsDataSize, EFI_STRING ResultsData,
                                      BOOLEAN RetrieveData, const EFI_GUID* VariableGuid,
                                      const CHAR16* VariableName);
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
