// The text form of a SCSI logical unit number: up to four groups of hexadecimal digits.
#pragma once

#include <Base/Status.h>

#include "IScsiAttempt.h"

// "4752-3A4F-6b7e-2F99": groups of 1 to 4 hexadecimal digits separated by single '-', at most
// four; each group goes big-endian into the next two bytes of Lun, the rest are 0.
// EFI_INVALID_PARAMETER  An empty group, a fifth digit or group, or any other character; Lun is
//                        left alone.
EFI_STATUS IScsiTextToLun(const CHAR8* Text, UINT8 Lun[kIScsiLunSize]);
