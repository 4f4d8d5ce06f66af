// The network interfaces that the initiator has seen, as the form lists them, and the sessions
// that hold an attempt while they run.
#pragma once

#include <Base/Status.h>
#include <Library/ListLib.h>
#include <Uefi/NetworkAddress.h>

#include "IScsiAttempt.h"

struct ISCSI_SESSION_RECORD;

struct ISCSI_NIC_RECORD {
  LIST_NODE Link;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 NicIndex;
  UINT16 VlanId;
  UINTN BusNumber;
  UINTN DeviceNumber;
  UINTN FunctionNumber;
  bool Ipv6Available;
};

// The interface in mPrivate's NicInfoList with that index; nullptr when there is none.
ISCSI_NIC_RECORD* IScsiFindNicByIndex(UINT8 NicIndex);

// A running session keeps its attempt: the form's deletion hands the record over instead of freeing
// it, and the session's end frees it.
void IScsiSessionStarted(ISCSI_SESSION_RECORD& Session);
void IScsiSessionEnded(ISCSI_SESSION_RECORD& Session);
// Frees an attempt that no running session uses; one that a session uses is freed when it ends.
void IScsiReleaseAttempt(ISCSI_ATTEMPT_RECORD* Attempt);
