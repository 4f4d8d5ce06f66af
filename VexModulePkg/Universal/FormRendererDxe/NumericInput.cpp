// Typing or stepping the value of a numeric question, or of one part of a date or a time, in
// place in the value column.
#include <algorithm>
#include <limits>
#include <optional>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

#include "Renderer.h"

namespace {

constexpr UINTN kFlagsOffset = 13;
constexpr UINTN kLimitsOffset = 14;
constexpr UINTN kMaxTypedDigits = 21;
constexpr UINTN kFieldLimit = 24;
constexpr UINT64 kAllOnes = ~UINT64{0};

struct EditLimits {
  UINT64 Value;
  UINT64 Minimum;
  UINT64 Maximum;
  UINT64 Step;
  UINTN EraseLen;
  UINTN InputWidth;
  bool IsHex = false;
  bool IsSigned = false;
};

bool IsLeapYear(UINTN Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

UINTN DaysInMonth(UINTN Year, UINTN Month) {
  constexpr UINT8 kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month == 2 && IsLeapYear(Year)) return 29;
  return Month >= 1 && Month <= 12 ? kDays[Month - 1] : 31;
}

UINT64 ReadLimit(const EFI_IFR_OP_HEADER& OpCode, UINTN Index, UINTN Width, bool IsSigned) {
  UINT64 Value = 0;
  const UINTN Offset = kLimitsOffset + Index * Width;
  if (Offset + Width <= OpCode.Length()) {
    CopyMem(&Value, reinterpret_cast<const UINT8*>(&OpCode) + Offset, Width);
  }
  if (IsSigned && Width < sizeof(UINT64)) {
    const UINTN Shift = 64 - Width * 8;
    Value = static_cast<UINT64>(static_cast<INT64>(Value << Shift) >> Shift);
  }
  return Value;
}

EditLimits NumericLimits(const MenuEntry& Entry) {
  const EFI_IFR_OP_HEADER& OpCode = Entry.OpCode();
  const auto Flags = OpCodeField<UINT8>(OpCode, kFlagsOffset);
  const UINTN Width = IfrValueWidth(Flags & EFI_IFR_NUMERIC_SIZE);
  const UINT8 Display = Flags & EFI_IFR_DISPLAY;
  EditLimits Limits{};
  Limits.IsHex = Display == EFI_IFR_DISPLAY_UINT_HEX;
  Limits.IsSigned = Display == EFI_IFR_DISPLAY_INT_DEC;
  Limits.Minimum = ReadLimit(OpCode, 0, Width, Limits.IsSigned);
  Limits.Maximum = ReadLimit(OpCode, 1, Width, Limits.IsSigned);
  Limits.Step = ReadLimit(OpCode, 2, Width, false);
  // No maximum means any value, whatever the question's size.
  if (Limits.Maximum == 0) Limits.Maximum = kAllOnes;
  CopyMem(&Limits.Value, &Entry.Statement->CurrentValue.Value, Width);
  if (Limits.IsSigned && Width < sizeof(UINT64)) {
    const UINTN Shift = 64 - Width * 8;
    Limits.Value = static_cast<UINT64>(static_cast<INT64>(Limits.Value << Shift) >> Shift);
  }
  Limits.EraseLen = gColumns.Option;
  constexpr UINT8 kDecimalDigits[] = {3, 5, 10, 20};
  const UINTN SizeIndex = Flags & EFI_IFR_NUMERIC_SIZE;
  Limits.InputWidth =
      Limits.IsHex ? 2 * Width : kDecimalDigits[SizeIndex] + (Limits.IsSigned ? 1 : 0);
  return Limits;
}

EditLimits DateTimeLimits(const MenuEntry& Entry) {
  const EFI_IFR_TYPE_VALUE& Value = Entry.Statement->CurrentValue.Value;
  if (Entry.Code() == EFI_IFR_DATE_OP) {
    switch (Entry.Sequence) {
      case 0:
        return {Value.date.Month, 1, 12, 1, 4, 2};
      case 1:
        return {Value.date.Day, 1, DaysInMonth(Value.date.Year, Value.date.Month), 1, 3, 2};
      default:
        return {Value.date.Year, 1, 0xFFFF, 1, 5, 4};
    }
  }
  switch (Entry.Sequence) {
    case 0:
      return {Value.time.Hour, 0, 23, 1, 4, 2};
    case 1:
      return {Value.time.Minute, 0, 59, 1, 3, 2};
    default:
      return {Value.time.Second, 0, 59, 1, 3, 2};
  }
}

bool IsBelow(const EditLimits& Limits, UINT64 Value, UINT64 Bound) {
  return Limits.IsSigned ? static_cast<INT64>(Value) < static_cast<INT64>(Bound) : Value < Bound;
}

// A + B, signed or not as the limits are; nothing when the sum leaves 64 bits.
std::optional<UINT64> SumOf(const EditLimits& Limits, UINT64 A, UINT64 B) {
  if (!Limits.IsSigned) return CheckedAdd(A, B);
  const auto Sum = CheckedAdd(static_cast<INT64>(A), static_cast<INT64>(B));
  if (!Sum) return std::nullopt;
  return static_cast<UINT64>(*Sum);
}

// One step up or down, wrapping at the limits. A step past the end of 64 bits is beyond them.
UINT64 StepValue(const EditLimits& Limits, UINT64 Value, bool Up) {
  if (Up) {
    const auto Next = SumOf(Limits, Value, Limits.Step);
    if (Next && !IsBelow(Limits, Limits.Maximum, *Next)) return *Next;
    return IsBelow(Limits, Value, Limits.Maximum) ? Limits.Maximum : Limits.Minimum;
  }
  const auto Floor = SumOf(Limits, Limits.Minimum, Limits.Step);
  if (Floor && !IsBelow(Limits, Value, *Floor)) return Value - Limits.Step;
  return IsBelow(Limits, Limits.Minimum, Value) ? Limits.Minimum : Limits.Maximum;
}

// The digit appended to Value, or nothing when the result does not fit 64 bits.
std::optional<UINT64> AppendDigit(const EditLimits& Limits, UINT64 Value, UINTN Digit,
                                  bool Negative) {
  UINT64 Result = 0;
  if (Limits.IsHex) {
    if (__builtin_mul_overflow(Value, UINT64{16}, &Result)) return std::nullopt;
    return CheckedAdd(Result, UINT64{Digit});
  }
  if (Negative) {
    INT64 Signed = 0;
    if (__builtin_mul_overflow(static_cast<INT64>(Value), INT64{10}, &Signed) ||
        __builtin_sub_overflow(Signed, static_cast<INT64>(Digit), &Signed)) {
      return std::nullopt;
    }
    return static_cast<UINT64>(Signed);
  }
  if (__builtin_mul_overflow(Value, UINT64{10}, &Result)) return std::nullopt;
  return CheckedAdd(Result, UINT64{Digit});
}

std::optional<UINTN> DigitOf(CHAR16 Character, bool IsHex) {
  if (Character >= u'0' && Character <= u'9') return Character - u'0';
  if (!IsHex) return std::nullopt;
  if (Character >= u'a' && Character <= u'f') return Character - u'a' + 10;
  if (Character >= u'A' && Character <= u'F') return Character - u'A' + 10;
  return std::nullopt;
}

void DrawInputField(const MenuEntry& Entry, const EditLimits& Limits) {
  SetAttribute(Colour::KeyHelp);
  PoolString Field;
  if (Entry.IsDateOrTime()) {
    const bool IsDate = Entry.Code() == EFI_IFR_DATE_OP;
    if (Entry.Sequence == 0) Field.Append(u'[');
    for (UINTN Index = 0; Index < Limits.InputWidth; ++Index) Field.Append(u' ');
    Field.Append(Entry.Sequence == 2 ? u"]" : IsDate ? u"/" : u":");
  } else {
    ASSERT_TEXT(Limits.InputWidth + 2 < kFieldLimit, "InputWidth + 2 < 24");
    Field.Append(u'[');
    for (UINTN Index = 0; Index < Limits.InputWidth; ++Index) Field.Append(u' ');
    Field.Append(u']');
  }
  DrawTextAt(Entry.OptCol, Entry.Row, Field);
}

// The value after a step, drawn where it is.
void DrawSteppedValue(MenuEntry& Entry, const EditLimits& Limits, UINT64 Value) {
  PoolString Text;
  const bool IsLast = !Entry.IsDateOrTime() || Entry.Sequence == 2;
  if (Entry.IsDateOrTime()) {
    const bool IsYear = Entry.Code() == EFI_IFR_DATE_OP && Entry.Sequence == 2;
    Text.AppendFormat(IsYear ? u"%04d" : u"%02d", Value);
    if (!IsLast) Text.Append(Entry.Code() == EFI_IFR_DATE_OP ? u"/" : u":");
  } else {
    CopyMem(&Entry.Statement->CurrentValue.Value, &Value, sizeof(Value));
    FormatNumericValue(*Entry.Statement, Text);
  }
  FillArea(Entry.OptCol, Entry.OptCol + Limits.EraseLen, Entry.Row, Entry.Row, Colour::Field);
  SetAttribute(Colour::KeyHelp);
  UINTN Column = Entry.OptCol;
  if (!Entry.IsDateOrTime() || Entry.Sequence == 0) DrawTextAt(Column++, Entry.Row, u"[");
  DrawTextAt(Column, Entry.Row, Text);
  if (IsLast) DrawTextAt(kAtCursor, 0, u"]");
}

// Writes the value into the user-input record; a date's day follows a change of month or year.
void StoreEditedValue(const MenuEntry& Entry, UINT64 Value) {
  QUESTION_VALUE& Input = gUserInput->InputValue;
  Input = Entry.Statement->CurrentValue;
  EFI_IFR_TYPE_VALUE& Stored = Input.Value;
  if (!Entry.IsDateOrTime()) {
    Stored.u64 = Value;
    return;
  }
  if (Entry.Code() == EFI_IFR_TIME_OP) {
    UINT8* const Parts[] = {&Stored.time.Hour, &Stored.time.Minute, &Stored.time.Second};
    *Parts[Entry.Sequence] = static_cast<UINT8>(Value);
    return;
  }
  if (Entry.Sequence == 0) Stored.date.Month = static_cast<UINT8>(Value);
  if (Entry.Sequence == 1) Stored.date.Day = static_cast<UINT8>(Value);
  if (Entry.Sequence == 2) Stored.date.Year = static_cast<UINT16>(Value);
  if (Entry.Sequence == 1) return;
  const UINTN Days = DaysInMonth(Stored.date.Year, Stored.date.Month);
  if (Stored.date.Day > Days) Stored.date.Day = static_cast<UINT8>(Entry.Sequence == 0 ? Days : 1);
}

// The number typed so far in the value column, digit by digit, each step kept for Backspace.
struct TypedNumber {
  const MenuEntry& Entry;
  const EditLimits& Limits;
  UINT64 Value;
  UINTN Column;
  UINT64 PreviousNumber[kMaxTypedDigits] = {};
  UINTN Count = 0;
  bool Negative = false;

  void Type(CHAR16 Typed) {
    if (Typed == CHAR_BACKSPACE) {
      EraseLast();
    } else if (Typed == u'-' && Limits.IsSigned && Count == 0 && !Negative) {
      Negative = true;
      SetAttribute(Colour::KeyHelp);
      DrawTextAt(Column++, Entry.Row, u"-");
    } else if (const auto Digit = DigitOf(Typed, Limits.IsHex)) {
      Append(Typed, *Digit);
    } else if (Typed != u'+' && Typed != u'-') {
      SetStatusFlag(StatusMark::InputError, true);
    }
  }

  void EraseLast() {
    if (Count > 0) {
      Value = PreviousNumber[--Count];
      SetStatusFlag(StatusMark::InputError, false);
      DrawTextAt(--Column, Entry.Row, u" ");
    } else if (Negative) {
      Negative = false;
      DrawTextAt(--Column, Entry.Row, u" ");
    }
  }

  // A digit that would take the number out of its range is refused and marked.
  void Append(CHAR16 Typed, UINT64 Digit) {
    if (Count + (Negative ? 1 : 0) >= Limits.InputWidth) return;
    ASSERT_TEXT(Count + 1 < kMaxTypedDigits,
                "Count < (sizeof (PreviousNumber) / sizeof ((PreviousNumber)[0]))");
    const auto Next = AppendDigit(Limits, Count == 0 ? 0 : Value, Digit, Negative);
    if (!Next || IsBeyondLimit(*Next)) {
      SetStatusFlag(StatusMark::InputError, true);
      Value = Count == 0 ? Value : PreviousNumber[Count];
      return;
    }
    SetStatusFlag(StatusMark::InputError, false);
    Value = *Next;
    PreviousNumber[++Count] = Value;
    SetAttribute(Colour::KeyHelp);
    DrawCharAt(Column++, Entry.Row, Typed);
  }

  // Past the limit that more digits move away from: the minimum of a negative number, else the
  // maximum.
  bool IsBeyondLimit(UINT64 Next) const {
    if (!Limits.IsSigned) return Next > Limits.Maximum;
    return Negative ? static_cast<INT64>(Next) < static_cast<INT64>(Limits.Minimum)
                    : static_cast<INT64>(Next) > static_cast<INT64>(Limits.Maximum);
  }

  // Short of the other limit, which only more digits could reach.
  bool IsTooSmall() const {
    if (!Limits.IsSigned) return Value < Limits.Minimum;
    return Negative ? static_cast<INT64>(Value) > static_cast<INT64>(Limits.Maximum)
                    : static_cast<INT64>(Value) < static_cast<INT64>(Limits.Minimum);
  }
};

// A direction that the menu passed on comes first; when stepping, + and - are Right and Left.
EFI_INPUT_KEY NextEditKey(bool IsManual) {
  EFI_INPUT_KEY Key{};
  if (gEditDirection != 0) {
    Key.ScanCode = std::exchange(gEditDirection, 0);
  } else {
    Key = ReadKeyBlocking();
  }
  if (!IsManual && Key.UnicodeChar == u'+') Key = {SCAN_RIGHT, 0};
  if (!IsManual && Key.UnicodeChar == u'-') Key = {SCAN_LEFT, 0};
  return Key;
}

}  // namespace

EFI_STATUS ReadNumericInput(MenuEntry& Entry) {
  const bool IsDateOrTime = Entry.IsDateOrTime();
  ASSERT_TEXT(IsDateOrTime || Entry.Code() == EFI_IFR_NUMERIC_OP,
              "Question->OpCode->OpCode == 0x07");
  EditLimits Limits = IsDateOrTime ? DateTimeLimits(Entry) : NumericLimits(Entry);
  const bool IsManual = gEditDirection == 0;
  UINTN Column = Entry.OptCol;
  if (IsManual) {
    DrawInputField(Entry, Limits);
    if (!IsDateOrTime || Entry.Sequence == 0) Column = Entry.OptCol + 1;
  }
  TypedNumber Number{.Entry = Entry, .Limits = Limits, .Value = Limits.Value, .Column = Column};

  while (true) {
    const EFI_INPUT_KEY Key = NextEditKey(IsManual);
    bool Finish = Key.UnicodeChar == CHAR_CARRIAGE_RETURN;
    if (Key.UnicodeChar == 0) {
      switch (Key.ScanCode) {
        case SCAN_ESC:
          SetStatusFlag(StatusMark::InputError, false);
          return EFI_DEVICE_ERROR;
        case SCAN_UP:
        case SCAN_DOWN:
          Finish = true;
          break;
        case SCAN_RIGHT:
        case SCAN_LEFT:
          if (!IsManual && Limits.Step != 0) {
            Number.Value = StepValue(Limits, Number.Value, Key.ScanCode == SCAN_RIGHT);
            DrawSteppedValue(Entry, Limits, Number.Value);
          }
          Finish = true;
          break;
        default:
          continue;
      }
    } else if (!Finish && IsManual) {
      Number.Type(Key.UnicodeChar);
      continue;
    }
    if (!Finish) continue;
    if (Number.IsTooSmall()) {
      SetStatusFlag(StatusMark::InputError, true);
      continue;
    }
    SetStatusFlag(StatusMark::InputError, false);
    StoreEditedValue(Entry, Number.Value);
    return EFI_SUCCESS;
  }
}
