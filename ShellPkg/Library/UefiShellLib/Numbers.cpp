// Number text of command lines: decimal, or hexadecimal after "0x" or where forced.
#include <Library/ShellLib.h>
#include <Library/StringLib.h>

namespace {

bool IsDigitFor(CHAR16 Character, bool Hex) {
  return Hex ? IsHexDigitChar16(Character) : IsDecimalDigit(Character);
}

UINT64 DigitValue(CHAR16 Character) {
  if (IsDecimalDigit(Character)) return Character - u'0';
  return (Character | 0x20) - u'a' + 10;
}

bool IsBlank(CHAR16 Character) { return Character == u' ' || Character == u'\t'; }

// Accumulates the digits at Text in Base; a space ends them when StopAtSpace.
EFI_STATUS Accumulate(const CHAR16* Text, UINT64 Base, bool StopAtSpace, UINT64& Value) {
  Value = 0;
  for (; *Text != u'\0'; ++Text) {
    if (StopAtSpace && *Text == u' ') break;
    if (!IsDigitFor(*Text, Base == 16)) break;
    const UINT64 Digit = DigitValue(*Text);
    if (Value > (~UINT64{0} - Digit) / Base) return EFI_DEVICE_ERROR;
    Value = Value * Base + Digit;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ConvertHex(const CHAR16* Text, bool StopAtSpace, UINT64& Value) {
  while (IsBlank(*Text)) ++Text;
  while (*Text == u'0') ++Text;
  if (*Text == u'x' || *Text == u'X') ++Text;
  if (*Text == u' ') return EFI_INVALID_PARAMETER;
  return Accumulate(Text, 16, StopAtSpace, Value);
}

EFI_STATUS ConvertDecimal(const CHAR16* Text, bool StopAtSpace, UINT64& Value) {
  while (IsBlank(*Text)) ++Text;
  while (*Text == u'0') ++Text;
  if (StopAtSpace && *Text == u' ') {
    Value = 0;
    return EFI_SUCCESS;
  }
  return Accumulate(Text, 10, StopAtSpace, Value);
}

}  // namespace

bool ShellLibCheckNumberSyntax(const CHAR16* Text, bool ForceHex, bool StopAtSpace,
                               bool TimeNumbers) {
  if (Text == nullptr) return false;
  if (*Text == u'-') ++Text;
  if (*Text == u'\0') return false;
  bool SawZero = false;
  for (; *Text == u'0'; ++Text) SawZero = true;
  bool Hex = ForceHex;
  if (*Text == u'x' || *Text == u'X') {
    if (!SawZero) return false;
    Hex = true;
    ++Text;
  }
  for (; *Text != u'\0'; ++Text) {
    if (TimeNumbers && *Text == u':') continue;
    if (*Text == u' ') return StopAtSpace;
    if (!IsDigitFor(*Text, Hex)) return false;
  }
  return true;
}

bool ShellLibCheckNumberSyntax(const CHAR16* Text, bool TimeNumbers) {
  return ShellLibCheckNumberSyntax(Text, false, false, TimeNumbers);
}

EFI_STATUS ShellLibTextToUint64(const CHAR16* Text, UINT64* Value, bool ForceHex,
                                bool StopAtSpace) {
  if (Text == nullptr) return EFI_INVALID_PARAMETER;
  bool Hex = ForceHex;
  if (!ShellLibCheckNumberSyntax(Text, ForceHex, StopAtSpace, false)) {
    // Text that is no decimal number may still be a hexadecimal one ("1F").
    if (ForceHex || !ShellLibCheckNumberSyntax(Text, true, StopAtSpace, false)) {
      return EFI_INVALID_PARAMETER;
    }
    Hex = true;
  }
  while (*Text == u' ') ++Text;
  if (*Text == u'\0' || !ShellLibCheckNumberSyntax(Text, Hex, StopAtSpace, false)) {
    return EFI_INVALID_PARAMETER;
  }
  Hex = Hex || (Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X'));
  UINT64 Result = 0;
  RETURN_IF_ERROR(Hex ? ConvertHex(Text, StopAtSpace, Result)
                      : ConvertDecimal(Text, StopAtSpace, Result));
  if (Value == nullptr) return EFI_NOT_FOUND;
  *Value = Result;
  return EFI_SUCCESS;
}

bool ShellLibIsNumber(const CHAR16* Text, bool ForceHex) {
  return ShellLibTextToUint64(Text, nullptr, ForceHex, false) == EFI_NOT_FOUND;
}

UINTN ShellLibTextToUintn(const CHAR16* Text) {
  const bool Hex = !ShellLibCheckNumberSyntax(Text, false, true, false);
  UINT64 Value = 0;
  if (EFI_ERROR(ShellLibTextToUint64(Text, &Value, Hex, true))) return ~UINTN{0};
  return Value;
}

bool ShellLibIsHexChar(CHAR16 Character) { return IsHexDigitChar16(Character); }
