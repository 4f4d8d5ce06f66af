// Logging a session in to its target (RFC 3720, one connection): TCP connection, security
// negotiation (CHAP or none), operational negotiation, redirection.
#pragma once

#include <Base/Status.h>

#include "IScsiDriver.h"

inline constexpr UINT64 kIScsiLoginResponseTime = 20 * 10000000ull;  // 20 s in 100 ns units.
inline constexpr UINT64 kIScsiMediaWaitTime = 20 * 10000000ull;

// EFI_SUCCESS: logged in. EFI_MEDIA_CHANGED: the target redirected the login, and the attempt
// now names the new target (the configured one is kept, see IScsiRestoreConfiguredTarget).
// EFI_NO_MEDIA, EFI_TIMEOUT (after the configured retries), EFI_PROTOCOL_ERROR,
// EFI_SECURITY_VIOLATION, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, the channel's errors
EFI_STATUS IScsiSessionOpen(ISCSI_SESSION_RECORD& Session);

// Closes every connection of a logged-in session and marks it failed. Nothing is logged out.
void IScsiSessionTearDown(ISCSI_SESSION_RECORD& Session);

// Gives the attempt back the target it was configured with, after a redirection.
void IScsiRestoreConfiguredTarget(ISCSI_SESSION_RECORD& Session);

// Address text of family Mode (0 or 3 IPv4, 1 or 4 IPv6, 2 either).
// EFI_INVALID_PARAMETER  Another mode, or no address of the family.
EFI_STATUS IScsiParseIpText(const CHAR8* Text, UINT8 Mode, EFI_IP_ADDRESS* Address);

// The steps of a login, for those that test or drive them one by one.
EFI_STATUS IScsiBuildLoginRequest(ISCSI_CONNECTION_RECORD& Conn, NET_BUF** Pdu);
EFI_STATUS IScsiProcessLoginResponse(ISCSI_CONNECTION_RECORD& Conn, NET_BUF* Pdu);
EFI_STATUS IScsiCheckOperationalParameters(ISCSI_CONNECTION_RECORD& Conn, LIST_NODE* Keys);
EFI_STATUS IScsiProcessRedirection(ISCSI_SESSION_RECORD& Session, CHAR8* Text, UINT32 Length);
void IScsiConnectionFree(ISCSI_CONNECTION_RECORD* Conn);
