// The driver health pages: every driver and controller that reports its health, with what the
// user can do for it.
#pragma once

#include <Library/BootManagerLib.h>
#include <Library/HiiPackages.h>
#include <Protocol/HiiConfigAccess.h>
#include <Support/PoolString.h>
#include <Uefi/SystemTable.h>

inline constexpr EFI_GUID kHealthPanelPackageListGuid = "EBF8ED7C-0DD1-4787-84F1-F48D537DCACF"_guid;
inline constexpr EFI_GUID kHealthPanelFormSetGuid = "CFB3B000-0B63-444B-B1D1-12D5D95DC4FC"_guid;
// The configuration page is the one that the boot manager shows when a driver needs configuring.
inline constexpr EFI_GUID kHealthPanelConfigureFormSetGuid = kDriverHealthFormSetGuid;
// A driver's own configuration form set carries this class.
inline constexpr EFI_GUID kDriverHealthClassGuid = "F22FC20C-8CF4-45EB-8E06-AD4E50B95DD3"_guid;

inline constexpr EFI_FORM_ID kHealthForm = 0x1001;
inline constexpr EFI_QUESTION_ID kAllQuestion = 0x0001;
inline constexpr EFI_QUESTION_ID kConfigureQuestion = 0x0002;
inline constexpr EFI_QUESTION_ID kFirstEntryQuestion = 3;  // Entry i has question i + 3.
inline constexpr UINT16 kStartLabel = 0x2000;
inline constexpr UINT16 kEndLabel = 0x2001;

namespace Str {
enum : EFI_STRING_ID {
  Title = 2,
  Help,
  Empty,
  RepairRequired,
  ConfigurationRequired,
  Failed,
  ReconnectRequired,
  RebootRequired,
  Healthy,
};
}

extern const HiiPackages kHealthPanelStrings;
extern const HiiPackages kHealthPanelAllForms;
extern const HiiPackages kHealthPanelConfigureForms;

extern EFI_HII_HANDLE mDriverHealthManagerHiiHandle;

// Rebuilds a page from the drivers' reports: with ConfigureOnly, the page of controllers that need
// configuration.
void HealthPanelUpdateForm(bool ConfigureOnly);

// Drops the strings that the pages added.
void HealthPanelRestoreStrings();

EFI_STATUS EFIAPI HealthPanelCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                      EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                      UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                      EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// The name that the driver gives itself or the controller, else the text of a device path.
PoolString HealthPanelDriverName(EFI_HANDLE Driver);
PoolString HealthPanelControllerName(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child);

EFI_STATUS HealthPanelDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
