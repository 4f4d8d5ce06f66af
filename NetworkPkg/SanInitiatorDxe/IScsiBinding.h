// The driver around the initiator's engine: its entry and unload, the two driver bindings (one per
// IP version) with what their Supported checks, the driver's names, and the protocols that only
// say that the driver is there.
#pragma once

#include <Base/Status.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Uefi/SystemTable.h>

// The protocols of one IP version.
struct ISCSI_IP_VERSION_GUIDS {
  const EFI_GUID* Private;  // On a started controller.
  const EFI_GUID* TcpServiceBinding;
  const EFI_GUID* Tcp;
  const EFI_GUID* DhcpServiceBinding;
  const EFI_GUID* DnsServiceBinding;
};
// IpVersion is 4 or 6.
const ISCSI_IP_VERSION_GUIDS& IScsiGuidsOf(UINT8 IpVersion);

extern EFI_DRIVER_BINDING_PROTOCOL gIScsiIp4DriverBinding;
extern EFI_DRIVER_BINDING_PROTOCOL gIScsiIp6DriverBinding;
extern const EFI_COMPONENT_NAME_PROTOCOL gIScsiComponentName;
extern const EFI_COMPONENT_NAME2_PROTOCOL gIScsiComponentName2;

// One instance only: EFI_ACCESS_DENIED when the initiator name protocol is there already. Every
// step taken is undone when a later one fails, and that failure is returned.
EFI_STATUS SanInitiatorDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
// Stops every controller that either binding manages, then removes the form and every protocol of
// the image. The first failed disconnect ends it with its status.
EFI_STATUS EFIAPI IScsiDriverUnload(EFI_HANDLE ImageHandle);

// The Supported of the binding of IpVersion.
// EFI_ALREADY_STARTED  The controller carries the version's private GUID.
// EFI_UNSUPPORTED      No TCP service binding; a remaining path without an iSCSI node; a stored
//                      attempt of this interface needs DHCP or DNS and its service is missing.
EFI_STATUS IScsiCheckController(EFI_HANDLE DriverBindingHandle, EFI_HANDLE Controller,
                                const EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath,
                                UINT8 IpVersion);
// Whether an active, enabled stored attempt of the controller's interface suits IpVersion and
// takes an address or its target from DHCP. A stored attempt that is damaged is passed over.
bool IScsiNicNeedsDhcp(EFI_HANDLE Controller, UINT8 IpVersion);
// Whether an enabled stored attempt of the controller's interface names its target by host name
// or takes it from DHCP.
bool IScsiNicNeedsDns(EFI_HANDLE Controller);

// EFI_SUCCESS when Child opened Protocol of Controller by child controller, else EFI_UNSUPPORTED.
EFI_STATUS IScsiIsChildOf(EFI_HANDLE Controller, EFI_HANDLE Child, const EFI_GUID& Protocol);
// EFI_SUCCESS when the binding's driver holds Protocol of Controller by driver, else
// EFI_UNSUPPORTED.
EFI_STATUS IScsiIsManagedBy(EFI_HANDLE Controller, EFI_HANDLE DriverBindingHandle,
                            const EFI_GUID& Protocol);

// The name table of the controller named last.
void IScsiFreeControllerNames();
