// File times shown in the zone of the clock.
#pragma once

#include <Uefi/Time.h>

// Moves Time from its own zone to LocalZone (minutes from UTC), carrying into the hour, day,
// month and year; the zone fields stay. Both zones must lie within -1440..1440 and the month
// within 1..12; anything else is left as it is.
void LsConvertToLocalZone(EFI_TIME& Time, INT16 LocalZone);
