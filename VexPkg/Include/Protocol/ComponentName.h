// The UEFI component name protocols: the names of a driver and of the controllers it manages.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// Languages are RFC 4646 tags, separated by semicolons. Names stay the driver's property.
struct EFI_COMPONENT_NAME2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14"_guid;

  EFI_STATUS(EFIAPI* GetDriverName)(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                    const CHAR16** DriverName);
  // EFI_UNSUPPORTED  The driver does not manage the controller, or lacks the language.
  EFI_STATUS(EFIAPI* GetControllerName)(EFI_COMPONENT_NAME2_PROTOCOL* This,
                                        EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                        const CHAR8* Language, const CHAR16** ControllerName);
  const CHAR8* SupportedLanguages;
};

// The older form, whose languages are three-letter ISO 639-2 codes with nothing between them.
struct EFI_COMPONENT_NAME_PROTOCOL {
  static constexpr EFI_GUID kGuid = "107A772C-D5E1-11D4-9A46-0090273FC14D"_guid;

  EFI_STATUS(EFIAPI* GetDriverName)(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language,
                                    const CHAR16** DriverName);
  EFI_STATUS(EFIAPI* GetControllerName)(EFI_COMPONENT_NAME_PROTOCOL* This,
                                        EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                        const CHAR8* Language, const CHAR16** ControllerName);
  const CHAR8* SupportedLanguages;
};
