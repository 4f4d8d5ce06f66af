// timezone: shows, lists and sets the zone of the real-time clock.
#include "Timezone.h"

#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

using Text = std::u16string_view;

// Prints the clock's zone, lists the zones of a fixed table, or writes another zone to the clock.
// Between its functions a zone travels as the signed minute count of EFI_TIME, positive to the
// west of UTC, and the sign is turned round where text is read or printed. The one table serves
// both directions: text is accepted as h:mm only when a row holds its value, and a zone has a long
// name only when a row holds it. Setting a zone reads the clock first, because the firmware takes
// a whole time and not a zone alone.
constexpr SHELL_PARAM_SPEC kTimezoneFlags[] = {{u"-l", SHELL_PARAM_KIND::Flag},
                                               {u"-f", SHELL_PARAM_KIND::Flag},
                                               {u"-s", SHELL_PARAM_KIND::TimeValue}};
// The closing true is the setting under which echo takes "-5" as text and not as a flag; a western
// zone such as "-3:30" starts with a minus too.
constexpr SHELL_COMMAND_SHAPE kTimezone{u"timezone", kTimezoneFlags, &gLevel2Strings,
                                        Level2Str::UnknownFlag, true};

// Lookups stop at the first row that fits, so each Zone value may stand in the table only once.
struct TimeZoneName {
  INT16 Zone;  // Minutes behind UTC, as EFI_TIME counts them.
  EFI_STRING_ID Id;
};
// The zones that can be set, in the order in which -l lists them.
constexpr TimeZoneName TimeZoneNameTable[] = {
    {720, Level2Str::ZoneMinus1200}, {660, Level2Str::ZoneMinus1100},
    {600, Level2Str::ZoneMinus1000}, {540, Level2Str::ZoneMinus0900},
    {480, Level2Str::ZoneMinus0800}, {420, Level2Str::ZoneMinus0700},
    {360, Level2Str::ZoneMinus0600}, {300, Level2Str::ZoneMinus0500},
    {270, Level2Str::ZoneMinus0430}, {240, Level2Str::ZoneMinus0400},
    {210, Level2Str::ZoneMinus0330}, {180, Level2Str::ZoneMinus0300},
    {120, Level2Str::ZoneMinus0200}, {60, Level2Str::ZoneMinus0100},
    {0, Level2Str::ZoneUtc},         {-60, Level2Str::ZonePlus0100},
    {-120, Level2Str::ZonePlus0200}, {-180, Level2Str::ZonePlus0300},
    {-210, Level2Str::ZonePlus0330}, {-240, Level2Str::ZonePlus0400},
    {-270, Level2Str::ZonePlus0430}, {-300, Level2Str::ZonePlus0500},
    {-330, Level2Str::ZonePlus0530}, {-345, Level2Str::ZonePlus0545},
    {-360, Level2Str::ZonePlus0600}, {-390, Level2Str::ZonePlus0630},
    {-420, Level2Str::ZonePlus0700}, {-480, Level2Str::ZonePlus0800},
    {-540, Level2Str::ZonePlus0900}, {-570, Level2Str::ZonePlus0930},
    {-600, Level2Str::ZonePlus1000}, {-660, Level2Str::ZonePlus1100},
    {-720, Level2Str::ZonePlus1200}, {-780, Level2Str::ZonePlus1300},
    {-840, Level2Str::ZonePlus1400}, {EFI_UNSPECIFIED_TIMEZONE, Level2Str::ZoneLocal},
};

constexpr INT64 kMinutesPerHour = 60;
// More digits than any zone has; a longer field is no zone and is not read on.
constexpr UINTN kMaxFieldDigits = 4;

bool IsDigit(CHAR16 Character) { return Character >= u'0' && Character <= u'9'; }

// Expects decimal digits alone, which TimeDateCheckDigits has made sure of. Four digits keep the
// value at 9999 or less, so the later product with 60 stays far inside INT64. An empty field reads
// as 0.
std::optional<INT64> DecimalField(Text Field) {
  if (Field.size() > kMaxFieldDigits) return std::nullopt;
  INT64 Value = 0;
  for (const CHAR16 Digit : Field) Value = Value * 10 + (Digit - u'0');
  return Value;
}

bool ReadClock(EFI_TIME& Now) {
  const EFI_STATUS Status = gRT->GetTime(&Now, nullptr);
  if (EFI_ERROR(Status)) {
    Level2Print(Level2Str::FunctionFailed, u"timezone", u"gRT->GetTime", Status);
  }
  return !EFI_ERROR(Status);
}

SHELL_STATUS SetZone(const ShellParamPackage& Params) {
  if (Params.HasFlag(u"-l") || Params.HasFlag(u"-f")) {
    Level2Print(Level2Str::InvalidArgument, u"timezone", u"-l or -f");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16* const Value = Params.Value(u"-s");
  if (Value == nullptr) {
    Level2Print(Level2Str::MissingArgument, u"timezone", u"-s");
    return SHELL_INVALID_PARAMETER;
  }
  std::optional<INT16> Zone;
  // TimezoneFromText never yields the unspecified zone, so the word for local time is matched
  // here, ignoring case.
  if (ShellLibStriColl(Value, u"_local") == 0) {
    Zone = EFI_UNSPECIFIED_TIMEZONE;
  } else {
    Zone = TimezoneFromText(Value);
  }
  EFI_TIME Now{};
  // The clock is read only once the text has proved to be a zone.
  if (!Zone || !ReadClock(Now)) {
    Level2Print(Level2Str::InvalidArgument, u"timezone", Value);
    return SHELL_INVALID_PARAMETER;
  }
  // Only the zone changes; the date, the time of day and the daylight bits go back as they were
  // just read.
  Now.TimeZone = *Zone;
  if (EFI_ERROR(gRT->SetTime(&Now))) {
    Level2Print(Level2Str::InvalidArgument, u"timezone", Value);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Without Full, or for a zone that has no row, the text is built from sign, hours and minutes. The
// clock can hold such a zone even though -s would refuse it.
void ShowZone(INT16 Zone, bool Full) {
  const EFI_STRING_ID Name = TimezoneName(Zone);
  if (Full && Name != 0) {
    Level2Print(Name);
    return;
  }
  if (Zone == EFI_UNSPECIFIED_TIMEZONE) {
    Level2Print(Level2Str::ZoneLocalShort);
    return;
  }
  // The negation is done in int, so even the lowest INT16 has a magnitude.
  const INT32 Magnitude = Zone < 0 ? -Zone : Zone;
  // The zone counts minutes behind UTC, so a positive one gets the minus: 210 gives "-", 3 and 30,
  // and -330 gives "+", 5 and 30. Zero gets the plus.
  Level2Print(Level2Str::ZoneShort, Zone > 0 ? u"-" : u"+", Magnitude / 60, Magnitude % 60);
  if (!Full) return;
  // The text has no line end of its own, and the prompt would start over it.
  Level2Print(Level2Str::ZoneUnknown);
  Level2Print(Level2Str::NewLine);
}

}  // namespace

bool TimeDateCheckDigits(Text Value, CHAR16 Separator, UINTN MinSeparators, UINTN MaxSeparators,
                         bool Minus) {
  if (Minus && Value.starts_with(u'-')) Value.remove_prefix(1);
  // Once the optional minus is gone a digit must come first, which turns down "-", ":30" and
  // "--5:00".
  if (Value.empty() || !IsDigit(Value.front())) return false;
  UINTN Separators = 0;
  for (const CHAR16 Character : Value) {
    if (Character == Separator) {
      ++Separators;
    } else if (!IsDigit(Character)) {
      return false;
    }
  }
  return Separators >= MinSeparators && Separators <= MaxSeparators;
}

std::optional<INT16> TimezoneFromText(Text Value) {
  if (!TimeDateCheckDigits(Value, u':', 1, 1, true)) return std::nullopt;
  const bool West = Value.starts_with(u'-');
  if (West) Value.remove_prefix(1);
  // The check has counted exactly one colon, so the search succeeds and Colon + 1 is at most the
  // length of the text.
  const UINTN Colon = Value.find(u':');
  const std::optional<INT64> Hours = DecimalField(Value.substr(0, Colon));
  const Text MinuteText = Value.substr(Colon + 1);
  const std::optional<INT64> Minutes = DecimalField(MinuteText);
  // Whole fields are judged: "5:286" is no 5:30.
  if (!Hours || !Minutes || *Minutes >= kMinutesPerHour) return std::nullopt;
  INT64 Zone = West ? *Hours * kMinutesPerHour : -*Hours * kMinutesPerHour;
  // Minutes lead further away from UTC on the zone's own side: "5:30" goes from -300 to -330,
  // "-3:30" from 180 to 210. After a zero hour they are added whatever the sign, and "0:30" then
  // finds no row.
  Zone += Zone < 0 ? -*Minutes : *Minutes;
  for (const TimeZoneName& Row : TimeZoneNameTable) {
    // "-34:07" comes to 2040 + 7 = 2047, which is EFI_UNSPECIFIED_TIMEZONE; without the second
    // test it would pass for local time.
    if (Row.Zone == Zone && Row.Zone != EFI_UNSPECIFIED_TIMEZONE) return Row.Zone;
  }
  return std::nullopt;
}

EFI_STRING_ID TimezoneName(INT16 Zone) {
  for (const TimeZoneName& Row : TimeZoneNameTable) {
    if (Row.Zone == Zone) return Row.Id;
  }
  return 0;
}

SHELL_STATUS EFIAPI ShellCmdTimezone(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kTimezone, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 1) {
      Level2Print(Level2Str::TooMany, u"timezone");
      return SHELL_INVALID_PARAMETER;
    }
    // Handled before -l, so that SetZone can refuse the combination. Between the other two, -l
    // wins and -f has no effect.
    if (Params.HasFlag(u"-s")) return SetZone(Params);
    if (Params.HasFlag(u"-l")) {
      for (const TimeZoneName& Row : TimeZoneNameTable) Level2Print(Row.Id);
      return SHELL_SUCCESS;
    }
    EFI_TIME Now{};
    if (!ReadClock(Now)) return SHELL_DEVICE_ERROR;
    ShowZone(Now.TimeZone, Params.HasFlag(u"-f"));
    return SHELL_SUCCESS;
  });
}
