// The MM protocol database: handles, the interfaces on them, and notifications, with the rules of
// the boot services' database. Notifications are calls made at once, in the order of
// registration, after the interface is in place.
//
// The boot services' database cannot serve here: it reports through events, which wait for a
// priority that MM code never restores, and it lives in the DXE core's tables.
#pragma once

#include <Pi/MmSystemTable.h>

namespace MmCore {

// EFI_INVALID_PARAMETER  Handle or Protocol is missing, *Handle is no handle, the interface type is
//                        not native, or the handle has the protocol.
// EFI_OUT_OF_RESOURCES
EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                           EFI_INTERFACE_TYPE InterfaceType, void* Interface);

// The handle goes when its last interface does.
// EFI_NOT_FOUND          The handle does not have this interface.
// EFI_INVALID_PARAMETER  Handle or Protocol is missing or bad.
EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                             void* Interface);

// EFI_UNSUPPORTED        The handle does not have the protocol.
// EFI_INVALID_PARAMETER  An argument is missing, or Handle is no handle.
EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID* Protocol, void** Interface);

// Function is called for each interface installed from now on. A null Function cancels the
// registration in *Registration.
// EFI_INVALID_PARAMETER  Protocol or Registration is missing.
// EFI_NOT_FOUND          There is no such registration to cancel.
// EFI_OUT_OF_RESOURCES
EFI_STATUS EFIAPI RegisterProtocolNotify(const EFI_GUID* Protocol, EFI_MM_NOTIFY_FN Function,
                                         void** Registration);

// ByRegisterNotify gives the one handle that next appeared since the registration last reported.
// EFI_BUFFER_TOO_SMALL   *BufferSize is now the bytes needed.
// EFI_NOT_FOUND          No handle matches.
// EFI_INVALID_PARAMETER  A missing argument, or an unknown search type.
EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                               void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);

// With a Registration: the next interface that it has not reported, which it then has.
// EFI_NOT_FOUND
// EFI_INVALID_PARAMETER  Protocol or Interface is missing.
EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface);

// Installs a protocol with no interface on a new handle: the markers of the phases of the boot.
EFI_STATUS InstallMarker(const EFI_GUID& Protocol);

}  // namespace MmCore
