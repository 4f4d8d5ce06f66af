// Starting and stopping the initiator on one network controller: the interfaces it has seen, the
// attempts loaded for them, and the driver-binding work of each IP version.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

#include "IScsiDriver.h"

// Installed on a started controller, one GUID per IP version; the interface is the controller
// record's IScsiIdentifier.
inline constexpr EFI_GUID kIScsiIp4PrivateGuid = "FA3CDE4C-87C2-427D-AEDE-7DD096C88C58"_guid;
inline constexpr EFI_GUID kIScsiIp6PrivateGuid = "28BE27E5-66CC-4A31-A315-DB14C3744D85"_guid;

// ---- Interfaces and attempts ---------------------------------------------------------------

// Reads a variable of the iSCSI configuration GUID into a zeroed pool buffer that the caller
// frees. A variable that does not exist gives no buffer and size 0; a second read that fails
// gives the buffer with size 0.
void IScsiReadConfigVariable(const CHAR16* Name, void** Buffer, UINTN* Size);

// Finds the controller's interface by MAC address, length and VLAN id, or adds it, and makes its
// NicIndex current. The network support routines' errors; EFI_OUT_OF_RESOURCES.
EFI_STATUS IScsiAddNic(EFI_HANDLE Image, EFI_HANDLE Controller);

// Removes the controller's interface and the attempts loaded for it.
// EFI_NOT_FOUND  No interface has the controller's address and VLAN id.
EFI_STATUS IScsiDropNic(EFI_HANDLE Controller);

// Whether the adapter can carry IPv6: the network interface identifier's answer, else the
// adapter information's. EFI_NOT_FOUND when neither answers.
EFI_STATUS IScsiProbeIpv6Support(EFI_HANDLE Controller, EFI_HANDLE Image, bool* Ipv6Supported);

// Loads and prepares the attempts of the interface CurrentNicIndex, running their DHCP.
// EFI_NOT_FOUND  No "AttemptOrder", or nothing usable loaded.
EFI_STATUS IScsiLoadAttempts(ISCSI_CONTROLLER_RECORD& Private);

// Tears the session down, lets go of its attempt (which a deletion may have handed over to it)
// and frees it.
void IScsiSessionFree(ISCSI_SESSION_RECORD* Session);

// ---- Driver binding work -------------------------------------------------------------------

// The work of a binding's Start for IpVersion 4 or 6: logs in with the interface's attempts,
// keeps one session as the boot path and publishes the iBFT.
EFI_STATUS IScsiStartController(EFI_HANDLE Image, EFI_HANDLE Controller, UINT8 IpVersion);

// The work of a binding's Stop for IpVersion 4 or 6.
EFI_STATUS IScsiStopController(EFI_HANDLE Image, EFI_HANDLE Controller, UINTN NumberOfChildren,
                               EFI_HANDLE* ChildHandleBuffer, UINT8 IpVersion);

// Signalled at exit-boot-services with the controller record: ends its session.
void EFIAPI IScsiExitBootServicesNotify(EFI_EVENT Event, void* Context);
