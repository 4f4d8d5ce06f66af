// FAT's dates and times: local time from 1980 to 2107, in steps of two seconds.
#pragma once

#include <optional>

#include <Uefi/Time.h>

#include "Format.h"

namespace Fat {

// A date that was never set reads as the first day.
EFI_TIME ToEfiTime(Timestamp Stamp);

// Nothing for a time that is invalid or out of range.
std::optional<Timestamp> ToTimestamp(const EFI_TIME& Time);

Timestamp CurrentTimestamp();

}  // namespace Fat
