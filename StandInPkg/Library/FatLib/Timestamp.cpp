// The bit fields of dates and times.
#include "Timestamp.h"

#include <algorithm>

#include <Library/UefiLib.h>

namespace Fat {
namespace {

constexpr UINT16 kFirstYear = 1980;
constexpr UINT16 kLastYear = 2107;
constexpr unsigned kYearShift = 9;
constexpr unsigned kMonthShift = 5;
constexpr unsigned kHourShift = 11;
constexpr unsigned kMinuteShift = 5;
// January 1, 1980. Months and days count from 1, so a date of 0 would not be a valid day.
constexpr Timestamp kFirstMoment{.Time = 0, .Date = (1 << kMonthShift) | 1};

// The bits from Low up to, but without, High.
UINT8 Field(UINT16 Value, unsigned Low, unsigned High) { return (Value % (1U << High)) >> Low; }

}  // namespace

// The bit fields can hold more than a clock shows, such as month 15, hour 31 or second 62, so each
// is brought into range. A month or day of 0 becomes 1.
EFI_TIME ToEfiTime(Timestamp Stamp) {
  return {.Year = static_cast<UINT16>(kFirstYear + (Stamp.Date >> kYearShift)),
          .Month = std::clamp<UINT8>(Field(Stamp.Date, kMonthShift, kYearShift), 1, 12),
          .Day = std::max<UINT8>(Field(Stamp.Date, 0, kMonthShift), 1),
          .Hour = std::min<UINT8>(Stamp.Time >> kHourShift, 23),
          .Minute = std::min<UINT8>(Field(Stamp.Time, kMinuteShift, kHourShift), 59),
          .Second = std::min<UINT8>(2 * Field(Stamp.Time, 0, kMinuteShift), 58),
          .TimeZone = EFI_UNSPECIFIED_TIMEZONE};
}

// Halving drops odd seconds: 13:45:31 is stored with 15 in the lowest field and reads back as
// 13:45:30. The last year, 2107, gives 127, the most that seven bits hold.
std::optional<Timestamp> ToTimestamp(const EFI_TIME& Time) {
  if (Time.Year < kFirstYear || Time.Year > kLastYear || Time.Month < 1 || Time.Month > 12 ||
      Time.Day < 1 || Time.Day > 31 || Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59) {
    return std::nullopt;
  }
  return Timestamp{.Time = static_cast<UINT16>(Time.Hour << kHourShift |
                                               Time.Minute << kMinuteShift | Time.Second / 2),
                   .Date = static_cast<UINT16>((Time.Year - kFirstYear) << kYearShift |
                                               Time.Month << kMonthShift | Time.Day)};
}

Timestamp CurrentTimestamp() {
  EFI_TIME Now;
  // A clock that fails or is out of range gives the first moment, so no file operation fails
  // because of the time.
  if (EFI_ERROR(gRT->GetTime(&Now, nullptr))) return kFirstMoment;
  return ToTimestamp(Now).value_or(kFirstMoment);
}

}  // namespace Fat
