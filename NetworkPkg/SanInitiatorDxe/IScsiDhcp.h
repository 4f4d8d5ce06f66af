// The initiator's address and the target from DHCPv4, or the target from DHCPv6. The target comes
// from the root path (DHCPv4 option 17) or the boot file URL (DHCPv6 option 59) in the "iscsi:"
// form of RFC 4173:
//
//   iscsi:<server>:<protocol>:<port>:<lun>:<target name>
//
// The server is an address (an IPv6 one in brackets) or a host name (for DHCPv6 anything but a
// bracketed address); the protocol is empty or
// "6" (TCP); the port is decimal, 3260 when empty; the LUN is in the form of IScsiTextToLun, 0
// when empty; the target name takes the rest of the text, colons and all.
#pragma once

#include <Base/Status.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/Dhcp6.h>

#include "IScsiAttempt.h"

// Takes the target of an "iscsi:" text of Length bytes (no NUL needed) into the attempt:
// TargetIp or TargetUrl with TargetIsUrl, TargetPort, BootLun and TargetName. The attempt is
// changed only when the whole text is sound.
// EFI_NOT_FOUND          Not an "iscsi:" text.
// EFI_INVALID_PARAMETER  A field missing or malformed, a port above 65535, a host name above
//                        253 characters, a target name above 223, an address of another family.
// EFI_PROTOCOL_ERROR     A target name that is not an "iqn." name.
EFI_STATUS IScsiParseRootPath(const CHAR8* Text, UINTN Length, ISCSI_ATTEMPT_RECORD& Attempt,
                              bool BracketsOnly = false);

// Waits up to 20 s for the controller's cable.
// EFI_NO_MEDIA  None, which is also shown on the console.
EFI_STATUS IScsiDhcpWaitForMedia(EFI_HANDLE Controller);

// The DHCPv4 callback of an attempt that takes its target from DHCP: an offer (received or to be
// selected) is taken when its root path names a target, which goes into the attempt (Context).
// Other events: EFI_SUCCESS. EFI_NOT_READY: no root path, or options that do not parse.
// Otherwise the errors of IScsiParseRootPath.
EFI_STATUS EFIAPI IScsiDhcp4OfferCheck(EFI_DHCP4_PROTOCOL* This, void* Context,
                                       EFI_DHCP4_STATE CurrentState, EFI_DHCP4_EVENT Dhcp4Event,
                                       EFI_DHCP4_PACKET* Packet, EFI_DHCP4_PACKET** NewPacket);

// Leases the initiator's address, mask, router, DNS servers and DHCP server for the attempt
// through a DHCPv4 child of Controller, and with TargetInfoViaDhcp its target. The controller's
// IPv4 configuration is switched from DHCP to static first, so that its own client stays quiet.
// EFI_NO_MEDIA       No cable (and a line on the console).   EFI_NO_MAPPING  Not bound.
// EFI_DEVICE_ERROR   The reply's options could not be read.
// EFI_INVALID_PARAMETER  A DNS server option or server identifier of a wrong length.
// The errors of the configuration protocol, the service binding and the DHCPv4 child.
EFI_STATUS IScsiRunDhcp4(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD& Attempt);

// The DHCPv6 callback of an attempt (Context): DNS servers (option 23), the DHCP server (the
// first boot file parameter, option 60, when it is an address of 16 bytes) and the target of the
// boot file URL (option 59).
// EFI_NOT_READY    Options that do not parse.
// EFI_UNSUPPORTED  No URL, a DNS option that is no whole number of addresses, a parameter that is
//                  no address. Otherwise the errors of IScsiParseRootPath.
EFI_STATUS EFIAPI IScsiDhcp6ReplyCheck(EFI_DHCP6_PROTOCOL* This, void* Context,
                                       EFI_DHCP6_PACKET* Packet);

// With TargetInfoViaDhcp, asks DHCPv6 for the DNS servers and the boot file of the attempt's
// target through an information request on a child of Controller (again after 10 s when the
// interface has no address yet); the address itself comes from the IPv6 stack.
// EFI_NO_MEDIA  No cable (and a line on the console). The errors of the service binding, the
// child and IScsiDhcp6ReplyCheck.
EFI_STATUS IScsiRunDhcp6(EFI_HANDLE Image, EFI_HANDLE Controller, ISCSI_ATTEMPT_RECORD& Attempt);
