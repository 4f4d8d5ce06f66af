// The zone conversion of listed file times.
#include "LocalTime.h"

namespace {

constexpr INT16 kZoneLimit = 1440;
constexpr UINT8 kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool IsLeapYear(INTN Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

INTN DaysIn(INTN Month, INTN Year) {
  return kMonthDays[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0);
}

INTN FloorDivide(INTN Value, INTN By) {
  return Value >= 0 ? Value / By : -((-Value + By - 1) / By);
}

}  // namespace

void LsConvertToLocalZone(EFI_TIME& Time, INT16 LocalZone) {
  if (Time.TimeZone == LocalZone || Time.TimeZone < -kZoneLimit || Time.TimeZone > kZoneLimit ||
      LocalZone < -kZoneLimit || LocalZone > kZoneLimit || Time.Month < 1 || Time.Month > 12) {
    return;
  }
  // A zone is the local time's offset subtracted from UTC: UTC = local + zone.
  const INTN Minutes = Time.Minute + (Time.TimeZone - LocalZone);
  const INTN Hours = Time.Hour + FloorDivide(Minutes, 60);
  INTN Day = Time.Day + FloorDivide(Hours, 24);
  INTN Month = Time.Month;
  INTN Year = Time.Year;
  Time.Minute = static_cast<UINT8>(Minutes - FloorDivide(Minutes, 60) * 60);
  Time.Hour = static_cast<UINT8>(Hours - FloorDivide(Hours, 24) * 24);
  if (Day < 1) {
    Month = Month == 1 ? 12 : Month - 1;
    if (Month == 12) --Year;
    Day += DaysIn(Month, Year);
  } else if (Day > DaysIn(Month, Year)) {
    Day -= DaysIn(Month, Year);
    Month = Month == 12 ? 1 : Month + 1;
    if (Month == 1) ++Year;
  }
  Time.Day = static_cast<UINT8>(Day);
  Time.Month = static_cast<UINT8>(Month);
  Time.Year = static_cast<UINT16>(Year);
}
