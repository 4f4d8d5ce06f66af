// The engine that parses a format and emits its conversions.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Uefi/Time.h>

#include "StatusText.h"

namespace {

// Holds a GUID's text, and any number with its separators.
constexpr UINTN kValueBufferSize = 38;

// Terminated text of either character size.
struct Text {
  const void* Characters;
  bool IsWide;

  CHAR16 operator[](UINTN Index) const {
    return IsWide ? ReadUnaligned<CHAR16>(AtOffset(Characters, 2 * Index))
                  : *AtOffset(Characters, Index);
  }
};

// Takes characters until it is full; without a buffer it only counts them.
class Output {
 public:
  Output(void* Buffer, UINTN Limit, bool IsWide)
      : mBuffer(Buffer), mLimit(Limit), mIsWide(IsWide) {}

  bool IsFull() const { return mLength == mLimit; }
  void Put(CHAR16 Character) {
    if (!IsFull()) Store(mLength++, Character);
  }
  void Fill(CHAR16 Character, INTN Count) {
    for (; Count > 0 && !IsFull(); --Count) Put(Character);
  }
  UINTN Finish() {
    Store(mLength, 0);
    return mLength;
  }

 private:
  void Store(UINTN Index, CHAR16 Character) {
    if (mBuffer == nullptr) return;
    if (mIsWide) return WriteUnaligned(AtOffset(mBuffer, 2 * Index), Character);
    *AtOffset(mBuffer, Index) = static_cast<UINT8>(Character);
  }

  void* mBuffer;
  UINTN mLimit;
  bool mIsWide;
  UINTN mLength = 0;
};

struct Conversion {
  UINTN Flags = 0;
  UINTN Width = 0;
  UINTN Precision = 1;

  bool Has(UINTN Flag) const { return (Flags & Flag) != 0; }
};

constexpr UINTN FlagOf(CHAR16 Character) {
  switch (Character) {
    case '.':
      return FMT_HAS_PRECISION;
    case '-':
      return FMT_LEFT_ALIGN;
    case '+':
      return FMT_SIGN_PLUS;
    case ' ':
      return FMT_SIGN_BLANK;
    case ',':
      return FMT_THOUSANDS;
    case 'l':
    case 'L':
      return FMT_LONG;
    default:
      return 0;
  }
}

// Writes the digits least significant first, and returns their number.
UINTN ValueToDigitsReversed(CHAR8* Digits, UINT64 Value, UINTN Radix, bool IsGrouped) {
  UINTN Count = 0;
  do {
    if (IsGrouped && Count % 4 == 3) Digits[Count++] = ',';
    Digits[Count++] = "0123456789ABCDEF"[Value % Radix];
    Value /= Radix;
  } while (Value != 0);
  return Count;
}

class Formatter {
 public:
  Formatter(Output Out, Text Format, FormatArguments Arguments)
      : mOut(Out), mFormat(Format), mArguments(Arguments) {}

  UINTN Run() {
    while (Peek() != 0 && !mOut.IsFull()) {
      if (Accept('%')) {
        Convert(ParseConversion());
      } else {
        PutLiteral({});
      }
    }
    return mOut.Finish();
  }

 private:
  CHAR16 Peek() const { return mFormat[mPosition]; }
  bool Accept(CHAR16 Character) {
    if (Peek() != Character) return false;
    ++mPosition;
    return true;
  }

  UINT64 NextArgument() {
    return mNextArgument < mArguments.size() ? mArguments[mNextArgument++] : 0;
  }

  UINTN ParseCount() {
    if (Accept('*')) return NextArgument();
    UINTN Count = 0;
    while (IsDecimalDigit(Peek())) Count = Count * 10 + (mFormat[mPosition++] - '0');
    return Count;
  }

  Conversion ParseConversion() {
    Conversion Spec;
    for (;;) {
      if (FlagOf(Peek()) != 0) {
        Spec.Flags |= FlagOf(mFormat[mPosition++]);
      } else if (Peek() != '*' && !IsDecimalDigit(Peek())) {
        return Spec;
      } else if (Spec.Has(FMT_HAS_PRECISION)) {
        Spec.Precision = ParseCount();
      } else {
        Spec.Flags |= Peek() == '0' ? FMT_HAS_WIDTH | FMT_ZERO_FILL : FMT_HAS_WIDTH;
        Spec.Width = ParseCount();
      }
    }
  }

  void Convert(Conversion Spec) {
    if (Peek() == 0) return PutPadded(Spec, 0, [] {});
    if (Accept('a')) return PutString(Spec, false);
    if (Accept('s') || Accept('S')) return PutString(Spec, true);
    if (Accept('c')) return PutCharacter(Spec, static_cast<CHAR16>(NextArgument()));
    if (Accept('d')) return PutNumber(Spec, 0);
    if (Accept('u')) return PutNumber(Spec, FMT_UNSIGNED, FMT_SIGN_PLUS);
    if (Accept('x')) return PutNumber(Spec, FMT_HEX);
    if (Accept('X')) return PutNumber(Spec, FMT_HEX | FMT_ZERO_FILL);
    if (Accept('p'))
      return PutNumber(Spec, FMT_HEX | FMT_ZERO_FILL | FMT_LONG, FMT_SIGN_PLUS | FMT_SIGN_BLANK);
    if (Accept('g')) return PutGuid(Spec);
    if (Accept('t')) return PutTime(Spec);
    if (Accept('r')) return PutStatus(Spec);
    PutLiteral(Spec);
  }

  // Surrounds the Length characters that PutBody emits with blanks, up to the width.
  void PutPadded(const Conversion& Spec, UINTN Length, auto PutBody) {
    const INTN Blanks = static_cast<INTN>(Spec.Width - Length);
    if (!Spec.Has(FMT_LEFT_ALIGN)) mOut.Fill(' ', Blanks);
    PutBody();
    if (Spec.Has(FMT_LEFT_ALIGN)) mOut.Fill(' ', Blanks);
  }

  // A precision both cuts a longer text and pads a shorter one.
  void PutText(const Conversion& Spec, Text Value) {
    UINTN Count = 0;
    while ((!Spec.Has(FMT_HAS_PRECISION) || Count < Spec.Precision) && Value[Count] != 0) ++Count;
    const UINTN Length = Count > Spec.Precision ? Count : Spec.Precision;
    PutPadded(Spec, Length, [&] {
      mOut.Fill(' ', static_cast<INTN>(Length - Count));
      for (UINTN Index = 0; Index < Count; ++Index) mOut.Put(Value[Index]);
    });
  }
  void PutAscii(const Conversion& Spec, const CHAR8* Value) { PutText(Spec, {Value, false}); }

  void PutFormatted(const Conversion& Spec, const CHAR8* Format, const auto&... Values) {
    CHAR8 Buffer[kValueBufferSize];
    AsciiFormat(Buffer, sizeof Buffer, Format, Values...);
    PutAscii(Spec, Buffer);
  }

  void PutCharacter(const Conversion& Spec, CHAR16 Character) {
    const CHAR16 String[] = {Character, 0};
    PutText(Spec, {String, true});
  }

  void PutLiteral(const Conversion& Spec) {
    const CHAR16 Character = mFormat[mPosition++];
    if (Character == '\n') Accept('\r');
    if (Character == '\n' || (Character == '\r' && Accept('\n'))) return PutAscii(Spec, "\r\n");
    PutCharacter(Spec, Character);
  }

  void PutString(Conversion Spec, bool IsWide) {
    const void* const String = ToPointer(NextArgument());
    if (!Spec.Has(FMT_HAS_PRECISION)) Spec.Precision = 0;
    PutText(Spec, String != nullptr ? Text{String, IsWide} : Text{"<null string>", false});
  }

  void PutGuid(const Conversion& Spec) {
    const void* const Address = ToPointer(NextArgument());
    if (Address == nullptr) return PutAscii(Spec, "<null guid>");
    const auto Guid = ReadUnaligned<EFI_GUID>(Address);
    const UINT64 Tail = ByteSwap64(ReadUnaligned<UINT64>(Guid.Data4));
    PutFormatted(Spec, "%08x-%04x-%04x-%04x-%012lx", Guid.Data1, Guid.Data2, Guid.Data3, Tail >> 48,
                 Tail & (Bit(48) - 1));
  }

  void PutTime(const Conversion& Spec) {
    const void* const Address = ToPointer(NextArgument());
    if (Address == nullptr) return PutAscii(Spec, "<null time>");
    const auto Time = ReadUnaligned<EFI_TIME>(Address);
    PutFormatted(Spec, "%02d/%02d/%04d  %02d:%02d", Time.Month, Time.Day, Time.Year, Time.Hour,
                 Time.Minute);
  }

  void PutStatus(const Conversion& Spec) {
    const EFI_STATUS Status = NextArgument();
    const CHAR8* const Name = GetStatusText(Status);
    Name != nullptr ? PutAscii(Spec, Name) : PutFormatted(Spec, "%08X", Status);
  }

  void PutNumber(Conversion Spec, UINTN AddedFlags, UINTN IgnoredFlags = 0) {
    Spec.Flags = (Spec.Flags | AddedFlags) & ~IgnoredFlags;
    const bool IsSigned = !Spec.Has(FMT_HEX | FMT_UNSIGNED);
    const bool IsGrouped = Spec.Has(FMT_THOUSANDS) && !Spec.Has(FMT_HEX);
    if (IsGrouped) Spec = {Spec.Flags & ~FMT_ZERO_FILL, Spec.Width};

    UINT64 Value = NextArgument();
    if (!Spec.Has(FMT_LONG))
      Value = IsSigned ? INT64{static_cast<INT32>(Value)} : static_cast<UINT32>(Value);
    CHAR8 Prefix = Spec.Has(FMT_SIGN_PLUS) ? '+' : Spec.Has(FMT_SIGN_BLANK) ? ' ' : 0;
    if (IsSigned && static_cast<INT64>(Value) < 0) {
      Prefix = '-';
      Value = 0 - Value;
    }

    CHAR8 Digits[kValueBufferSize];
    UINTN Count = ValueToDigitsReversed(Digits, Value, Spec.Has(FMT_HEX) ? 16 : 10, IsGrouped);
    if (Value == 0 && Spec.Precision == 0) Count = 0;

    const UINTN PrefixLength = Prefix != 0 ? 1 : 0;
    const bool FillsWidth = Spec.Has(FMT_ZERO_FILL) && Spec.Has(FMT_HAS_WIDTH) &&
                            !Spec.Has(FMT_LEFT_ALIGN | FMT_HAS_PRECISION);
    UINTN Length = FillsWidth ? Spec.Width : Spec.Precision + PrefixLength;
    if (Length < Count + PrefixLength) Length = Count + PrefixLength;
    PutPadded(Spec, Length, [&] {
      if (Prefix != 0) mOut.Put(Prefix);
      mOut.Fill('0', static_cast<INTN>(Length - Count - PrefixLength));
      while (Count > 0) mOut.Put(Digits[--Count]);
    });
  }

  Output mOut;
  Text mFormat;
  FormatArguments mArguments;
  UINTN mPosition = 0;
  UINTN mNextArgument = 0;
};

// The first constraint that the engine's arguments break, or nullptr.
const CHAR8* FindBrokenConstraint(const void* Buffer, UINTN BufferSize, UINTN Flags,
                                  const void* Format) {
  if (Buffer == nullptr && (Flags & FMT_COUNT_ONLY) == 0) return "(Buffer != ((void *) 0))";
  if (Format == nullptr) return "(Format != ((void *) 0))";
  if (BufferSize > kMaxStringLength) {
    return (Flags & FMT_OUTPUT_UCS2) != 0
               ? "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))"
               : "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
  }
  if ((Flags & FMT_FORMAT_UCS2) != 0) {
    if (StrnLenS(static_cast<const CHAR16*>(Format), kMaxStringLength + 1) <= kMaxStringLength)
      return nullptr;
    return "(StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) "
           "<= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";
  }
  if (AsciiStrnLenS(static_cast<const CHAR8*>(Format), kMaxStringLength + 1) <= kMaxStringLength)
    return nullptr;
  return "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
         "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
}

}  // namespace

UINTN FormatStringWorker(void* Buffer, UINTN BufferSize, UINTN Flags, const void* Format,
                         FormatArguments Arguments) {
  const bool CountsOnly = (Flags & FMT_COUNT_ONLY) != 0;
  if (BufferSize == 0 && !CountsOnly) return 0;
  const CHAR8* const Broken = FindBrokenConstraint(Buffer, BufferSize, Flags, Format);
  ASSERT_TEXT(Broken == nullptr, Broken);
  if (Broken != nullptr) return 0;

  const Output Out{CountsOnly ? nullptr : Buffer, CountsOnly ? SIZE_MAX : BufferSize - 1,
                   (Flags & FMT_OUTPUT_UCS2) != 0};
  return Formatter{Out, {Format, (Flags & FMT_FORMAT_UCS2) != 0}, Arguments}.Run();
}
