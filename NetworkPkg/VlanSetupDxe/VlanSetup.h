// The VLAN page of each network controller that carries the VLAN configuration protocol. The page
// keeps nothing of its own: the protocol holds the VLANs, and the page lists what it reports.
#pragma once

#include <Library/HiiConfigLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/VlanConfig.h>
#include <Support/PoolString.h>

inline constexpr EFI_GUID kVlanFormSetGuid = "D79DF6B0-EF44-43BD-9797-43E93BCF5FA8"_guid;
// Installed on a controller whose page is up.
inline constexpr EFI_GUID kVlanPrivateGuid = "E4F61863-FE2C-4B56-A8F4-08519BC439DF"_guid;
inline constexpr CHAR16 kVlanVarstoreName[] = u"VlanNvData";

inline constexpr UINTN kMaxListedVlans = 100;

// The page's varstore.
struct VLAN_CONFIGURATION {
  UINT16 VlanId;
  UINT8 Priority;
  UINT8 VlanList[kMaxListedVlans];  // The remove box of each listed VLAN.
};
static_assert(sizeof(VLAN_CONFIGURATION) == 104 && offsetof(VLAN_CONFIGURATION, VlanList) == 3);

inline constexpr EFI_VARSTORE_ID kVlanVarstoreId = 1;
inline constexpr EFI_FORM_ID kVlanConfigForm = 1;
inline constexpr EFI_FORM_ID kVlanEntryForm = 2;
inline constexpr EFI_QUESTION_ID kVlanIdQuestion = 1;
inline constexpr EFI_QUESTION_ID kPriorityQuestion = 2;
inline constexpr EFI_QUESTION_ID kFirstListQuestion = 3;
inline constexpr EFI_QUESTION_ID kAddVlanQuestion = 0x1000;
inline constexpr EFI_QUESTION_ID kRemoveVlanQuestion = 0x2000;
inline constexpr EFI_QUESTION_ID kEnterQuestion = 0x3000;
inline constexpr UINT16 kVlanListLabel = 0x0001;

namespace VlanStr {
enum : EFI_STRING_ID {
  English = 1,
  Title,
  Help,
  FormTitle,
  HelpTitle,
  CreateVlan,
  VlanId,
  VlanIdHelp,
  Priority,
  PriorityHelp,
  AddVlan,
  AddVlanHelp,
  VlanList,
  SelectForRemove,
  RemoveVlan,
  RemoveVlanHelp,
  Empty,
  Enter,
  EnterHelp,
};
}

extern const HiiPackages kVlanStrings;
extern const HiiPackages kVlanForms;

struct VLAN_FORM_PRIVATE_DATA {
  static constexpr UINT64 kSignature = MakeSignature("VCPD");

  UINT64 Signature = kSignature;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess{};
  HiiPage Page;  // The form's handle, path and package list.
  EFI_HANDLE ControllerHandle = nullptr;
  EFI_HANDLE ImageHandle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath = nullptr;
  EFI_VLAN_CONFIG_PROTOCOL* VlanConfig = nullptr;
  PoolString MacString;
  UINT16 NumberOfVlan = 0;
  UINT16 VlanId[kMaxListedVlans] = {};
};

extern EFI_DRIVER_BINDING_PROTOCOL gVlanDriverBinding;

// Publishes the page for the controller and opens its VLAN protocol for the page's handle.
// EFI_OUT_OF_RESOURCES, and the failures of installing the page's handle.
EFI_STATUS VlanInstallConfigForm(VLAN_FORM_PRIVATE_DATA& Private);

// Undoes what VlanInstallConfigForm did. A refused uninstall leaves the protocol open for the
// page's handle, and is returned.
EFI_STATUS VlanUninstallConfigForm(VLAN_FORM_PRIVATE_DATA& Private);

// Lists the controller's VLANs, at most 100, between the labels of the configuration form.
void VlanUpdateForm(VLAN_FORM_PRIVATE_DATA& Private);
