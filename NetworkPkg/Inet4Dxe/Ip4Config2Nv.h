// The IPv4 configuration page of each interface: its varstore, questions and strings, and the
// routines that move values between the page and the configuration protocol.
#pragma once

#include <Library/HiiConfigLib.h>
#include <Library/HiiPackages.h>
#include <Protocol/Ip4Config2.h>

#include "Ip4Config2Impl.h"
#include "Ip4Text.h"

inline constexpr EFI_GUID kIp4Config2FormSetGuid = "9B942747-154E-4D29-A436-BF7100C8B53B"_guid;
// The last node of the page's handle, after the controller's path.
inline constexpr EFI_GUID kIp4Config2PageNodeGuid = "9FB1A1F3-3B71-4324-B39A-745CBB015FFF"_guid;
inline constexpr CHAR16 kIp4Config2VarstoreName[] = u"IP4_CONFIG2_IFR_NVDATA";

inline constexpr UINTN kIp4DnsTextLength = 255;

// The page's varstore. Addresses are dotted-decimal text; DNS servers are separated by one space.
struct IP4_CONFIG2_IFR_NVDATA {
  UINT8 Configure;
  UINT8 DhcpEnable;
  CHAR16 StationAddress[kIp4AddressTextLength];
  CHAR16 SubnetMask[kIp4AddressTextLength];
  CHAR16 GatewayAddress[kIp4AddressTextLength];
  CHAR16 DnsAddress[kIp4DnsTextLength];
};
static_assert(sizeof(IP4_CONFIG2_IFR_NVDATA) == 608 &&
              offsetof(IP4_CONFIG2_IFR_NVDATA, SubnetMask) == 34 &&
              offsetof(IP4_CONFIG2_IFR_NVDATA, GatewayAddress) == 66 &&
              offsetof(IP4_CONFIG2_IFR_NVDATA, DnsAddress) == 98);

inline constexpr EFI_VARSTORE_ID kIp4Config2VarstoreId = 1;
inline constexpr EFI_FORM_ID kIp4Config2Form = 1;

namespace Ip4Question {
enum : EFI_QUESTION_ID {
  Configure = 0x0100,
  DhcpEnable,
  StationAddress,
  SubnetMask,
  GatewayAddress,
  DnsAddress,
  SaveChanges,
};
}

namespace Ip4Str {
enum : EFI_STRING_ID {
  English = 1,
  Title,
  Help,  // Gets the MAC address at publication.
  FormTitle,
  MacText,  // "MAC:..." at publication.
  Configure,
  ConfigureHelp,
  EnableDhcp,
  StationAddress,
  StationAddressHelp,
  SubnetMask,
  SubnetMaskHelp,
  GatewayAddress,
  GatewayAddressHelp,
  DnsAddress,
  DnsAddressHelp,
  SaveChanges,
  Blank,
};
}

extern const HiiPackages kIp4Config2Strings;
extern const HiiPackages kIp4Config2Forms;

// The page's values from the configuration. A static configuration shows its address, mask, first
// gateway (0.0.0.0 when there is none) and as many whole DNS addresses as the field holds. The
// failure of a read ends the fill; what was filled stays.
EFI_STATUS Ip4FormFill(IP4_CONFIG2_STATE* State, IP4_CONFIG2_IFR_NVDATA& Data);

// Applies the page's values through the configuration protocol: the policy, then for a static
// policy the address, the gateway (0.0.0.0 clears it) and the DNS servers. Refused values are shown
// in a pop-up.
// EFI_INVALID_PARAMETER  A refused value; nothing was set.   EFI_OUT_OF_RESOURCES
// The configuration protocol's failures.
EFI_STATUS Ip4FormApply(const IP4_CONFIG2_IFR_NVDATA& Data, IP4_CONFIG2_STATE* State);

// Frees the arrays of what the page saved last.
void Ip4FormForgetSaved(IP4_FORM_SAVED& Saved);
