// The UEFI driver configuration protocols: a driver's own set-up of a controller, from the console,
// and the action that a change asks for.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

using EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED = UINT32;
enum : EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED {
  EfiDriverConfigurationActionNone = 0,
  EfiDriverConfigurationActionStopController = 1,
  EfiDriverConfigurationActionRestartController = 2,
  EfiDriverConfigurationActionRestartPlatform = 3,
};

// The default types of ForceDefaults; 0x4000 to 0xFFFF are the driver's own.
inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS = 0;
inline constexpr UINT32 EFI_DRIVER_CONFIGURATION_MANUFACTURING_DEFAULTS = 1;

// Languages are RFC 4646 tags, separated by semicolons. A null controller in SetOptions means the
// driver as a whole.
struct EFI_DRIVER_CONFIGURATION2_PROTOCOL {
  static constexpr EFI_GUID kGuid = "BFD7DC1D-24F1-40D9-82E7-2E09BB6B4EBE"_guid;

  EFI_STATUS(EFIAPI* SetOptions)(EFI_DRIVER_CONFIGURATION2_PROTOCOL* This,
                                 EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                 const CHAR8* Language,
                                 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  // EFI_UNSUPPORTED  The driver does not manage the controller; EFI_DEVICE_ERROR  not valid.
  EFI_STATUS(EFIAPI* OptionsValid)(EFI_DRIVER_CONFIGURATION2_PROTOCOL* This,
                                   EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI* ForceDefaults)(EFI_DRIVER_CONFIGURATION2_PROTOCOL* This,
                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                    UINT32 DefaultType,
                                    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  const CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_CONFIGURATION2_PROTOCOL) == 32);

// The older form, whose languages are three-letter ISO 639-2 codes with nothing between them.
struct EFI_DRIVER_CONFIGURATION_PROTOCOL {
  static constexpr EFI_GUID kGuid = "107A772B-D5E1-11D4-9A46-0090273FC14D"_guid;

  EFI_STATUS(EFIAPI* SetOptions)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This,
                                 EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                 const CHAR8* Language,
                                 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  EFI_STATUS(EFIAPI* OptionsValid)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This,
                                   EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle);
  EFI_STATUS(EFIAPI* ForceDefaults)(EFI_DRIVER_CONFIGURATION_PROTOCOL* This,
                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                    UINT32 DefaultType,
                                    EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* ActionRequired);
  const CHAR8* SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_CONFIGURATION_PROTOCOL) == 32);
