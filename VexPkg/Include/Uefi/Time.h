// Date and time, as the clock, files and authenticated variables record them.
#pragma once

#include <Base/Types.h>

inline constexpr INT16 EFI_UNSPECIFIED_TIMEZONE = 0x07FF;
inline constexpr UINT8 EFI_TIME_ADJUST_DAYLIGHT = 0x01;
inline constexpr UINT8 EFI_TIME_IN_DAYLIGHT = 0x02;

struct EFI_TIME {
  UINT16 Year;  // 1900 to 9999.
  UINT8 Month;  // From 1.
  UINT8 Day;    // From 1.
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;  // Minutes, -1440 to 1440, or EFI_UNSPECIFIED_TIMEZONE.
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;  // Counts a second.
  UINT32 Accuracy;    // Error rate in millionths of a part per million.
  BOOLEAN SetsToZero;
};
static_assert(sizeof(EFI_TIME_CAPABILITIES) == 12);
