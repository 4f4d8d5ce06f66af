// date and time: show and set the real-time clock.
#include <optional>
#include <span>

#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "Level2Commands.h"
#include "Level2Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kDateFlags[] = {{u"-sfo", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kDate{u"date", kDateFlags, &gLevel2Strings, Level2Str::UnknownFlag};
constexpr SHELL_PARAM_SPEC kTimeFlags[] = {{u"-d", SHELL_PARAM_KIND::Value},
                                           {u"-tz", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kTime{u"time", kTimeFlags, &gLevel2Strings, Level2Str::UnknownFlag,
                                    true};

constexpr INT16 kZoneLimit = 1440;
constexpr UINT16 kCenturyPivot = 98;  // 98 and 99 are 19xx; 0 to 97 are 20xx.

struct DaylightName {
  UINT8 Value;
  EFI_STRING_ID Id;
};
constexpr DaylightName kDaylight[] = {{0, Level2Str::DstNone},
                                      {1, Level2Str::DstAffected},
                                      {2, Level2Str::DstAdjusted},
                                      {3, Level2Str::DstBoth}};

// The MinFields to MaxFields decimal fields of Text between Separator (all ones for an empty
// one); false for anything else. The callers check each field's range before narrowing it.
bool ReadFields(std::u16string_view Text, CHAR16 Separator, UINTN MinFields, UINTN MaxFields,
                std::span<UINT64> Fields) {
  UINTN Count = 0;
  for (;;) {
    const UINTN End = std::min(Text.find(Separator), Text.size());
    if (Count == MaxFields) return false;
    const std::u16string_view Field = Text.substr(0, End);
    if (Field.empty()) {
      Fields[Count] = ~UINT64{0};
    } else {
      UINT64 Value = 0;
      for (const CHAR16 Digit : Field) {
        if (Digit < u'0' || Digit > u'9' || Value > 100000) return false;
        Value = Value * 10 + (Digit - u'0');
      }
      Fields[Count] = Value;
    }
    ++Count;
    if (End == Text.size()) break;
    Text.remove_prefix(End + 1);
  }
  return Count >= MinFields;
}

bool ReadClock(const CHAR16* Command, EFI_TIME& Now) {
  const EFI_STATUS Status = gRT->GetTime(&Now, nullptr);
  if (EFI_ERROR(Status)) Level2Print(Level2Str::FunctionFailed, Command, u"gRT->GetTime", Status);
  return !EFI_ERROR(Status);
}

SHELL_STATUS SetDate(const CHAR16* Text) {
  UINT64 Fields[3] = {};
  EFI_TIME Now{};
  if (!ReadFields(Text, u'/', 3, 3, Fields) || Fields[0] == ~UINT64{0} ||
      !ReadClock(u"date", Now)) {
    Level2Print(Level2Str::InvalidArgument, u"date", Text);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 Year = Fields[2];
  if (Year < 100) Year += Year >= kCenturyPivot ? 1900 : 2000;
  const UINT64 Day = Fields[1];
  // Values that do not fit the record are refused, not cut short; so is an empty field, which
  // names no day or year.
  if (Fields[0] > 12 || Day > 31 || Year > 9999) {
    Level2Print(Level2Str::InvalidArgument, u"date", Text);
    return SHELL_INVALID_PARAMETER;
  }
  Now.Month = static_cast<UINT8>(Fields[0]);
  Now.Day = static_cast<UINT8>(Day);
  Now.Year = static_cast<UINT16>(Year);
  if (EFI_ERROR(gRT->SetTime(&Now))) {
    Level2Print(Level2Str::InvalidArgument, u"date", Text);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

void PrintTime(const EFI_TIME& Now) {
  if (Now.TimeZone == EFI_UNSPECIFIED_TIMEZONE) {
    Level2Print(Level2Str::TimeLocal, Now.Hour, Now.Minute, Now.Second);
    return;
  }
  const INT32 Magnitude = Now.TimeZone < 0 ? -Now.TimeZone : Now.TimeZone;
  Level2Print(Level2Str::TimeZoned, Now.Hour, Now.Minute, Now.Second,
              Now.TimeZone > 0 ? u"-" : u"+", Magnitude / 60, Magnitude % 60);
}

SHELL_STATUS ReadZone(const CHAR16* Text, INT16& Zone) {
  if (ShellLibStriColl(Text, u"_local") == 0) {
    Zone = EFI_UNSPECIFIED_TIMEZONE;
    return SHELL_SUCCESS;
  }
  const bool Negative = Text[0] == u'-';
  const CHAR16* const Digits = Text[0] == u'-' || Text[0] == u'+' ? Text + 1 : Text;
  UINT64 Minutes = 0;
  if (!ShellLibCheckNumberSyntax(Digits, false) ||
      EFI_ERROR(ShellLibTextToUint64(Digits, &Minutes, false, false)) || Minutes > kZoneLimit) {
    Level2Print(Level2Str::BadValue, u"time", Digits, u"-tz");
    return SHELL_INVALID_PARAMETER;
  }
  // Given as minutes ahead of UTC; the record counts the other way.
  Zone = static_cast<INT16>(Negative ? Minutes : -static_cast<INT64>(Minutes));
  return SHELL_SUCCESS;
}

SHELL_STATUS SetClock(const ShellParamPackage& Params, EFI_TIME& Now) {
  std::optional<INT16> Zone;
  if (const CHAR16* const Text = Params.Value(u"-tz")) {
    INT16 Value = 0;
    const SHELL_STATUS Status = ReadZone(Text, Value);
    if (Status != SHELL_SUCCESS) return Status;
    Zone = Value;
  }
  std::optional<UINT8> Daylight;
  if (const CHAR16* const Text = Params.Value(u"-d")) {
    UINT64 Value = 0;
    if (Text[0] == u'-' || !ShellLibCheckNumberSyntax(Text, false) ||
        EFI_ERROR(ShellLibTextToUint64(Text, &Value, false, false)) || Value == 2 || Value > 3) {
      Level2Print(Level2Str::BadValue, u"time", Text, u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    Daylight = static_cast<UINT8>(Value);
  }
  if (const CHAR16* const Text = Params.Positional(1)) {
    UINT64 Fields[3] = {~UINT64{0}, ~UINT64{0}, 0};
    // An empty minute names none; empty seconds are 0.
    if (!ReadFields(Text, u':', 2, 3, Fields) || Fields[0] > 23 || Fields[1] > 59 ||
        (Fields[2] != ~UINT64{0} && Fields[2] > 59)) {
      Level2Print(Level2Str::InvalidArgument, u"time", Text);
      return SHELL_INVALID_PARAMETER;
    }
    Now.Hour = static_cast<UINT8>(Fields[0]);
    Now.Minute = static_cast<UINT8>(Fields[1]);
    Now.Second = Fields[2] == ~UINT64{0} ? 0 : static_cast<UINT8>(Fields[2]);
  }
  if (Zone) Now.TimeZone = *Zone;
  if (Daylight) Now.Daylight = *Daylight;
  if (EFI_ERROR(gRT->SetTime(&Now))) {
    const CHAR16* const Text = Params.Positional(1);
    Level2Print(Level2Str::InvalidArgument, u"time", Text != nullptr ? Text : u"");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDate(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kDate, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() > 2) {
      Level2Print(Level2Str::TooMany, u"date");
      return SHELL_INVALID_PARAMETER;
    }
    if (const CHAR16* const Text = Params.Positional(1)) return SetDate(Text);
    EFI_TIME Now{};
    if (!ReadClock(u"date", Now)) return SHELL_DEVICE_ERROR;
    if (Params.HasFlag(u"-sfo")) {
      Level2Print(Level2Str::SfoHeader, u"date");
      Level2Print(Level2Str::DateSfo, Now.Day, Now.Month, Now.Year);
    } else {
      Level2Print(Level2Str::DateLine, Now.Month, Now.Day, Now.Year);
    }
    return SHELL_SUCCESS;
  });
}

SHELL_STATUS EFIAPI ShellCmdTime(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kTime, [](const ShellParamPackage& Params) {
    EFI_TIME Now{};
    if (!ReadClock(u"time", Now)) return SHELL_DEVICE_ERROR;
    if (Params.PositionalCount() > 2) {
      Level2Print(Level2Str::TooMany, u"time");
      return SHELL_INVALID_PARAMETER;
    }
    // -d without a value asks for the daylight setting, whatever else is given.
    const bool ShowDaylight = Params.HasFlag(u"-d") && Params.Value(u"-d") == nullptr;
    const bool Set =
        Params.Positional(1) != nullptr || Params.HasFlag(u"-d") || Params.HasFlag(u"-tz");
    if (Set && !ShowDaylight) return SetClock(Params, Now);
    PrintTime(Now);
    if (!Params.HasFlag(u"-d")) {
      Level2Print(Level2Str::NewLine);
      return SHELL_SUCCESS;
    }
    for (const DaylightName& Name : kDaylight) {
      if (Name.Value == Now.Daylight) {
        Level2Print(Name.Id);
        return SHELL_SUCCESS;
      }
    }
    Level2Print(Level2Str::BadFunctionValue, u"time", u"gRT->GetTime", u"TheTime.Daylight",
                Now.Daylight);
    return SHELL_SUCCESS;
  });
}
