// Opens, closes, locks and describes the SMRAM of a Q35 machine: the work behind the SMRAM access
// PPI and protocol. It reads the settings for the TSEG size and for SMRAM at the default SMBASE.
#pragma once

#include <Base/Status.h>
#include <Pi/Smram.h>

// The first page of TSEG, which is kept for the S3 state of MM, and the rest.
inline constexpr UINTN kSmramDescriptorCount = 2;

// LockState and OpenState are the caller's flags; each routine leaves them as the hardware is.
void SmramGateReadStates(BOOLEAN& LockState, BOOLEAN& OpenState);

// EFI_DEVICE_ERROR  The chipset is locked.
EFI_STATUS Q35SmramOpen(BOOLEAN& LockState, BOOLEAN& OpenState);
EFI_STATUS Q35SmramClose(BOOLEAN& LockState, BOOLEAN& OpenState);

// Locks TSEG, and the default SMBASE where that is SMRAM, until the next reset.
//
// EFI_DEVICE_ERROR  SMRAM is open, or the chipset refused.
EFI_STATUS Q35SmramLock(BOOLEAN& LockState, BOOLEAN& OpenState);

// Takes the two settings from the configuration database. Comes before Lock and BuildMap.
void Q35SmramReadSettings();

// *SmramMapSize is the capacity in bytes, then the size of the map.
//
// EFI_BUFFER_TOO_SMALL
EFI_STATUS SmramGateBuildMap(bool LockState, bool OpenState, UINTN* SmramMapSize,
                             EFI_SMRAM_DESCRIPTOR* SmramMap);
