// The clock of the CMOS, in the format that its status register B chooses (BCD or binary, 12 or
// 24 hours), with the century in register 0x32. It keeps no time zone: that is kept in memory.
#pragma once

#include <Base/Status.h>
#include <Uefi/Time.h>

namespace Runtime {

// Whether UEFI allows the fields.
bool IsValidTime(const EFI_TIME& Time);

// EFI_DEVICE_ERROR  The clock has lost power, or stays in an update.
EFI_STATUS ReadClock(EFI_TIME& Time);
// EFI_INVALID_PARAMETER  A field is out of range.
EFI_STATUS WriteClock(const EFI_TIME& Time);

}  // namespace Runtime
