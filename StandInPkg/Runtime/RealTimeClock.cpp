// Reads and writes of the CMOS clock. Interrupts are held off for each, since the index register
// is shared with whoever else reads the CMOS.
#include "RealTimeClock.h"

#include <Library/CmosLib.h>
#include <Library/CpuLib.h>

namespace Runtime {
namespace {

// Converts between EFI_TIME and the clock's registers, whose format is looked up in status
// register B on every call. Both directions hold off interrupts and wait for a running update to
// end before they touch the time. ReadClock also demands that the clock kept its power, while
// WriteClock first validates the fields and then freezes the clock while it stores them.
constexpr UINT8 kSeconds = 0x00, kMinutes = 0x02, kHours = 0x04, kDay = 0x07, kMonth = 0x08,
                kYear = 0x09, kCentury = 0x32;
constexpr UINT8 kStatusA = 0x0A, kStatusB = 0x0B, kStatusD = 0x0D;
constexpr UINT8 kUpdateInProgress = 0x80;  // A
constexpr UINT8 kHaltUpdates = 0x80;       // B: SET
constexpr UINT8 kBinary = 0x04;            // B: DM
constexpr UINT8 kTwentyFourHours = 0x02;   // B
constexpr UINT8 kValidRamAndTime = 0x80;   // D
constexpr UINT8 kAfternoon = 0x80;         // In the hours of the 12-hour format.
constexpr UINTN kMaxUpdateWait = 100'000;  // Reads of register A; an update takes 2 ms at most.
constexpr UINT32 kNanosecondsPerSecond = 1'000'000'000;
constexpr INT16 kMaxTimeZone = 1440;

bool IsLeapYear(UINT16 Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must be 1 to 12, since it indexes the table.
UINT8 DaysIn(UINT16 Year, UINT8 Month) {
  constexpr UINT8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

struct Format {
  bool IsBinary;
  bool Is24Hour;

  // In BCD each half byte is a decimal digit: 0x59 gives 5 * 10 + 9 = 59. Encode is the reverse
  // and holds for values up to 99.
  UINT8 Decode(UINT8 Value) const {
    return IsBinary ? Value : static_cast<UINT8>((Value >> 4) * 10 + (Value & 0x0F));
  }
  UINT8 Encode(UINT8 Value) const {
    return IsBinary ? Value : static_cast<UINT8>((Value / 10) << 4 | Value % 10);
  }
  // The afternoon flag must come off before decoding. Taking the rest modulo 12 turns 12 into 0,
  // so 0x12 is midnight, 0x92 is noon and 0x83 in BCD is 15.
  UINT8 DecodeHour(UINT8 Value) const {
    if (Is24Hour) return Decode(Value);
    const UINT8 Hour = Decode(Value & ~kAfternoon) % 12;
    return (Value & kAfternoon) != 0 ? Hour + 12 : Hour;
  }
  UINT8 EncodeHour(UINT8 Hour) const {
    if (Is24Hour) return Encode(Hour);
    // The 12-hour format has no hour 0: both 0 and 12 are written as 12, and the flag tells them
    // apart.
    const UINT8 Twelve = Hour % 12 == 0 ? 12 : Hour % 12;
    return Encode(Twelve) | (Hour >= 12 ? kAfternoon : 0);
  }
};

Format FormatOf(UINT8 StatusB) {
  return {(StatusB & kBinary) != 0, (StatusB & kTwentyFourHours) != 0};
}

// The wait is bounded, so a clock stuck in an update gives false instead of hanging with
// interrupts off.
bool WaitForUpdateToEnd() {
  for (UINTN Read = 0; Read < kMaxUpdateWait; ++Read) {
    if ((CmosRead(kStatusA) & kUpdateInProgress) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsValidTime(const EFI_TIME& Time) {
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12) return false;
  // The month has been checked by now, which DaysIn relies on.
  if (Time.Day < 1 || Time.Day > DaysIn(Time.Year, Time.Month)) return false;
  if (Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59) return false;
  if (Time.Nanosecond >= kNanosecondsPerSecond) return false;
  const bool IsZone = Time.TimeZone >= -kMaxTimeZone && Time.TimeZone <= kMaxTimeZone;
  if (!IsZone && Time.TimeZone != EFI_UNSPECIFIED_TIMEZONE) return false;
  return (Time.Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) == 0;
}

// Leaves TimeZone and Daylight alone; the caller fills them in.
EFI_STATUS ReadClock(EFI_TIME& Time) {
  const InterruptGuard Guard;
  if ((CmosRead(kStatusD) & kValidRamAndTime) == 0 || !WaitForUpdateToEnd()) {
    return EFI_DEVICE_ERROR;
  }
  const Format Clock = FormatOf(CmosRead(kStatusB));
  Time.Second = Clock.Decode(CmosRead(kSeconds));
  Time.Minute = Clock.Decode(CmosRead(kMinutes));
  Time.Hour = Clock.DecodeHour(CmosRead(kHours));
  Time.Day = Clock.Decode(CmosRead(kDay));
  Time.Month = Clock.Decode(CmosRead(kMonth));
  // Century 20 and year 25 make 2025.
  Time.Year = Clock.Decode(CmosRead(kCentury)) * 100 + Clock.Decode(CmosRead(kYear));
  Time.Nanosecond = 0;
  Time.Pad1 = Time.Pad2 = 0;
  return EFI_SUCCESS;
}

EFI_STATUS WriteClock(const EFI_TIME& Time) {
  if (!IsValidTime(Time)) return EFI_INVALID_PARAMETER;
  const InterruptGuard Guard;
  if (!WaitForUpdateToEnd()) return EFI_DEVICE_ERROR;
  // Kept so that the format and the other control bits go back unchanged at the end.
  const UINT8 StatusB = CmosRead(kStatusB);
  const Format Clock = FormatOf(StatusB);
  // The clock stands still while it is set, so that no carry lands between two fields.
  CmosWrite(kStatusB, StatusB | kHaltUpdates);
  CmosWrite(kSeconds, Clock.Encode(Time.Second));
  CmosWrite(kMinutes, Clock.Encode(Time.Minute));
  CmosWrite(kHours, Clock.EncodeHour(Time.Hour));
  CmosWrite(kDay, Clock.Encode(Time.Day));
  CmosWrite(kMonth, Clock.Encode(Time.Month));
  CmosWrite(kYear, Clock.Encode(Time.Year % 100));
  CmosWrite(kCentury, Clock.Encode(static_cast<UINT8>(Time.Year / 100)));
  CmosWrite(kStatusB, StatusB & ~kHaltUpdates);
  return EFI_SUCCESS;
}

}  // namespace Runtime
