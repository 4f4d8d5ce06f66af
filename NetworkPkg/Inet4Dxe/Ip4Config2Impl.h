// The configuration of one IPv4 service: the five data items of the IPv4 configuration protocol,
// the default station address they decide (static or by DHCP), the per-interface variable that
// keeps them and the form that edits them. The state lives inside its service.
#pragma once

#include <Base/Status.h>
#include <Library/ListLib.h>
#include <Library/NetLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/Ip4Config2.h>
#include <Support/Record.h>
#include <Uefi/Hii.h>

struct IP4_SERVICE;
struct IP4_CONFIG2_STATE;

// Bits of IP4_CONFIG2_ITEM::Attribute.
inline constexpr UINT8 kIp4ConfigDataSizeFixed = 0x1;  // Data points into the state.
inline constexpr UINT8 kIp4ConfigDataVolatile = 0x2;   // Not kept in the variable.

using IP4_CONFIG2_SET_DATA = EFI_STATUS (*)(IP4_CONFIG2_STATE* State, UINTN DataSize, void* Data);
using IP4_CONFIG2_GET_DATA = EFI_STATUS (*)(IP4_CONFIG2_STATE* State, UINTN* DataSize, void* Data);

struct IP4_CONFIG2_ITEM {
  IP4_CONFIG2_SET_DATA SetData;  // nullptr: write protected.
  IP4_CONFIG2_GET_DATA GetData;  // nullptr: a copy of Data.
  // EFI_SUCCESS: valid data; EFI_NOT_FOUND: none; EFI_NOT_READY: being applied.
  EFI_STATUS Status;
  UINT8 Attribute;
  NET_MAP EventMap;  // Events signalled when the item changes.
  void* Data;
  UINTN DataSize;
};

// The form's child handle and published packages.
struct IP4_FORM_STATE {
  static constexpr UINT32 kSignature = MakeSignature("IFCI");
  UINT32 Signature;
  EFI_HANDLE ChildHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_DEVICE_PATH_PROTOCOL* VendorPath;
  EFI_HII_HANDLE HiiHandle;
};

// The values last saved from the form.
struct IP4_FORM_SAVED {
  UINT32 Policy;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS* ManualAddress;
  UINT32 ManualAddressCount;
  EFI_IPv4_ADDRESS* GatewayAddress;
  UINT32 GatewayAddressCount;
  EFI_IPv4_ADDRESS* DnsAddress;
  UINT32 DnsAddressCount;
};

struct IP4_CONFIG2_STATE {
  static constexpr UINT32 kSignature = MakeSignature("IPC2");
  UINT32 Signature;
  BOOLEAN Configured;  // Initialised: its release has work to do.
  LIST_NODE Link;      // In mIp4ConfigStates, by IfIndex.
  UINT16 IfIndex;
  EFI_IP4_CONFIG2_PROTOCOL Protocol;
  EFI_IP4_CONFIG2_INTERFACE_INFO InterfaceInfo;
  UINT32 Policy;
  IP4_CONFIG2_ITEM Items[Ip4Config2DataTypeMaximum];
  EFI_EVENT DhcpServiceNotify;
  void* DhcpServiceNotifyRegistration;
  EFI_HANDLE Dhcp4Handle;
  EFI_DHCP4_PROTOCOL* Dhcp4;
  BOOLEAN DhcpSuccess;
  EFI_EVENT DhcpEvent;
  IP4_FORM_STATE Form;
  IP4_FORM_SAVED FormSaved;
};

// Every configuration state of the driver, ordered by IfIndex (defined with the protocol).
extern LIST_NODE mIp4ConfigStates;

// At Start: items, interface information, the variable (written from the defaults when there is
// none), the protocol and the form. A variable read failure other than EFI_NOT_FOUND is returned.
EFI_STATUS Ip4Config2StateInit(IP4_CONFIG2_STATE* State);
// Also closes the DHCP service notification, so that no later install calls into a freed service.
void Ip4Config2StateRelease(IP4_CONFIG2_STATE* State);

// Reads the variable into the items again (Start, after the protocol is installed).
// EFI_NOT_FOUND  No variable, or a damaged one (deleted).
EFI_STATUS Ip4Config2VariableLoad(IP4_CONFIG2_STATE* State);
// Writes the items that are kept. SetVariable's status.
EFI_STATUS Ip4Config2VariableSave(IP4_CONFIG2_STATE* State);

EFI_STATUS Ip4SetDefaultAddress(IP4_SERVICE* Service, UINT32 StationAddress, UINT32 SubnetMask);
void Ip4PolicyChanged(IP4_SERVICE* Service, UINT32 NewPolicy);

// Automatic configuration. EFI_UNSUPPORTED: no DHCPv4 service yet; it starts when one appears.
EFI_STATUS Ip4DhcpStart(IP4_CONFIG2_STATE* State);
void EFIAPI Ip4DhcpDone(EFI_EVENT Event, void* Context);
// EFI_SUCCESS when there is no child. The protocol close's and the destroy's failures.
EFI_STATUS Ip4DhcpDestroy(IP4_CONFIG2_STATE* State);
void EFIAPI Ip4DhcpServiceNotify(EFI_EVENT Event, void* Context);
EFI_STATUS Ip4DnsUpdate(IP4_CONFIG2_STATE* State, UINTN DataSize, const void* Data);

// The form of one interface.
EFI_STATUS Ip4FormPublish(IP4_CONFIG2_STATE* State);
void Ip4FormUnload(IP4_CONFIG2_STATE* State);
