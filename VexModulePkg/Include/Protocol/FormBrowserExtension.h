// What the form browser offers beyond the UEFI protocol: hot keys, and whether a reset is due.
#pragma once

#include <Protocol/SimpleTextInput.h>
#include <Uefi/Ifr.h>

struct FORM_BROWSER_EXTENSION_PROTOCOL {
  static constexpr EFI_GUID kGuid = "A770C357-B693-4E6D-A6CF-D21C728E550B"_guid;

  UINTN Reserved[2];

  // Gives Key the BROWSER_ACTION bits of <Protocol/FormRenderer.h> on every form whose form set
  // has a varstore, in place of what it did before. The arguments are copied.
  // EFI_INVALID_PARAMETER  Key or HelpString is missing.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* RegisterHotKey)(const EFI_INPUT_KEY* Key, UINT32 Action,
                                     EFI_DEFAULT_ID DefaultId, const CHAR16* HelpString);

  // Whether a change made during this boot takes effect only after a reset.
  BOOLEAN(EFIAPI* IsResetRequired)();
};
static_assert(offsetof(FORM_BROWSER_EXTENSION_PROTOCOL, RegisterHotKey) == 16);
