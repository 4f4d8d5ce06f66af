// The target's host name to its address.
#pragma once

#include <Base/Status.h>

#include "IScsiDriver.h"

// Resolves the attempt's TargetUrl into its TargetIp through a DNS child of the controller, asking
// the servers of the IP configuration.
// EFI_DEVICE_ERROR  The name was not resolved.   EFI_UNSUPPORTED  IPv6 (no resolver yet).
// The service binding's errors, EFI_OUT_OF_RESOURCES
EFI_STATUS IScsiResolveTarget(ISCSI_SESSION_RECORD& Session, bool Ipv6);
