// The UEFI HII configuration access protocol: how the form browser reaches the driver behind a
// form set. It lies on the handle for which the forms were published.
#pragma once

#include <Base/Status.h>
#include <Uefi/Ifr.h>

using EFI_BROWSER_ACTION = UINTN;
enum : EFI_BROWSER_ACTION {
  EFI_BROWSER_ACTION_CHANGING = 0,
  EFI_BROWSER_ACTION_CHANGED = 1,
  EFI_BROWSER_ACTION_RETRIEVE = 2,
  EFI_BROWSER_ACTION_FORM_OPEN = 3,
  EFI_BROWSER_ACTION_FORM_CLOSE = 4,
  EFI_BROWSER_ACTION_DEFAULT_STANDARD = 0x1000,
};

using EFI_BROWSER_ACTION_REQUEST = UINTN;
enum : EFI_BROWSER_ACTION_REQUEST {
  EFI_BROWSER_ACTION_REQUEST_NONE = 0,
  EFI_BROWSER_ACTION_REQUEST_RESET = 1,
  EFI_BROWSER_ACTION_REQUEST_SUBMIT = 2,
  EFI_BROWSER_ACTION_REQUEST_EXIT = 3,
  EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT = 4,
  EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT = 5,
  EFI_BROWSER_ACTION_REQUEST_FORM_APPLY = 6,
};

// HiiConfigRouting.h describes the strings. Progress is left at the end of the input, or at the
// element that failed.
struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  static constexpr EFI_GUID kGuid = "330D4706-F2A0-4E4F-A369-B66FA8D54385"_guid;

  // Answers Request with the driver's settings, in a pool string.
  // EFI_NOT_FOUND  The header names no varstore of this driver.
  EFI_STATUS(EFIAPI* ExtractConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                    const CHAR16* Request, const CHAR16** Progress,
                                    EFI_STRING* Results);

  // Applies Configuration.
  // EFI_NOT_FOUND  The header names no varstore of this driver.
  EFI_STATUS(EFIAPI* RouteConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                  const CHAR16* Configuration, const CHAR16** Progress);

  // Reports what happens to a question that has the callback flag. EFI_UNSUPPORTED means that the
  // driver takes no interest; any other error refuses the change.
  EFI_STATUS(EFIAPI* Callback)(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                               EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type,
                               EFI_IFR_TYPE_VALUE* Value,
                               EFI_BROWSER_ACTION_REQUEST* ActionRequest);
};
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24);
