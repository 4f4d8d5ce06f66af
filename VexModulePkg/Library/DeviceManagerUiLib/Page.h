// The device manager's forms, strings and questions.
#pragma once

#include <Library/HiiPackages.h>
#include <Uefi/Ifr.h>

namespace DeviceManager {

inline constexpr EFI_GUID kFormSetGuid = "3EBFA8E6-511D-4B5B-A95F-FB38260F1C27"_guid;
inline constexpr EFI_GUID kVendorGuid = "102579A0-3686-466E-ACD8-80C087044F4A"_guid;
inline constexpr EFI_GUID kFrontPageClassGuid = "E58809F8-FBC1-48E2-883A-A30FDC4B441E"_guid;

enum : EFI_FORM_ID {
  kDeviceListForm = 0x1000,
  kNetworkListForm = 0x1001,
  kNetworkDeviceForm = 0x1002,
};
// Each form's dynamic part follows the label of its id + 0x100.
inline constexpr UINT16 kLabelOffset = 0x100;

enum : EFI_QUESTION_ID {
  kFirstMacLink = 0x2000,
  kLastMacLink = 0x2FFF,
  kNetworkListLink = 0x3FFF,
  kFirstFormSetLink = 0x4000,
};

namespace Str {
enum : EFI_STRING_ID {
  Title = 2,
  Help,
  DevicesList,
  MissingString,
  Empty,
  PressEsc,
  NetworkDevice,
  NetworkDeviceTitle,
  NetworkDeviceSubtitle,
  SelectByMac,
  NetworkListTitle,
  NetworkListSubtitle,
  NetworkDeviceHelp,
};
}  // namespace Str

extern const HiiPackages kStrings;
extern const HiiPackages kForms;

}  // namespace DeviceManager
