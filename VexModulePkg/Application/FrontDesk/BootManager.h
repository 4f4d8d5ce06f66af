// The boot manager page: every boot option in "BootOrder" order, legacy ones grouped by device
// type, and booting the one the user chooses. Its form set has the front-page class.
#pragma once

#include <Library/HiiConfigLib.h>
#include <Library/HiiPackages.h>
#include <Uefi/Ifr.h>

namespace FrontDesk::BootManager {

inline constexpr EFI_GUID kFormSetGuid = "847BC3FE-B974-446D-9449-5AD5412E993B"_guid;
inline constexpr EFI_GUID kVendorGuid = "1DDDBE15-481D-4D2B-8277-B191EAF66525"_guid;

inline constexpr EFI_FORM_ID kBootManagerForm = 0x1000;
inline constexpr UINT16 kListStartLabel = 0x0000;
inline constexpr UINT16 kListEndLabel = 0x0001;

// Question q (from 1) stands for the boot option at position q - 1 of the list last shown.
enum : EFI_QUESTION_ID {
  kFirstOption = 1,
  kFormOpenTrigger = 0x1212,
};

namespace Str {
enum : EFI_STRING_ID {
  Title = 2,
  Help,
  KeysHelp,
  Menu,
  PressAnyKey,
  Empty,
};
}  // namespace Str

extern const HiiPackages kStrings;
extern const HiiPackages kForms;

// Names of the legacy device types: index DeviceType & 0xF, with 7 for all above 6.
inline constexpr UINTN kLegacyTypeNames = 8;
inline constexpr const CHAR16* kLegacyTypeName[kLegacyTypeNames] = {
    u"Legacy BEV",    u"Legacy Floppy", u"Legacy Hard Drive",       u"Legacy CD ROM",
    u"Legacy PCMCIA", u"Legacy USB",    u"Legacy Embedded Network", u"Legacy Unknown Device"};
UINTN LegacyTypeIndex(UINT16 DeviceType);

// Reorders "BootOrder" so that the legacy options of one device type stand together, at the
// place of the first of them; other options keep their order.
void GroupLegacyBootOptions();

// Rebuilds the list of form 0x1000 from the boot options as they are now.
void BuildBootManagerForm();

EFI_STATUS EFIAPI BootManagerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                      EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                      UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                      EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// The published page; HiiHandle is null until the set-up.
extern HiiPage gBootManagerPage;

// Publishes the page and captures the console modes. A failure is an assertion.
void SetUpBootManager();
void TakeDownBootManager();

}  // namespace FrontDesk::BootManager
