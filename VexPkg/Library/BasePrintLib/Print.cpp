// The engine's callers for each pair of character sizes.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/StringLib.h>

#define ASSERT_EVEN(Pointer, Name) \
  ASSERT_TEXT(IsAligned(ToAddress(Pointer), 2), "(((UINTN) (" Name ")) & 0x01) == 0")

namespace {

EFI_STATUS Refuse(const CHAR8* Constraint, EFI_STATUS Status) {
  ASSERT_TEXT(false, Constraint);
  return Status;
}

}  // namespace

UINTN AsciiVFormat(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format,
                   FormatArguments Arguments) {
  return FormatStringWorker(Buffer, BufferSize, 0, Format, Arguments);
}

UINTN UnicodeVFormat(CHAR16* Buffer, UINTN BufferSize, const CHAR16* Format,
                     FormatArguments Arguments) {
  ASSERT_EVEN(Buffer, "StartOfBuffer");
  ASSERT_EVEN(Format, "FormatString");
  return FormatStringWorker(Buffer, BufferSize / 2, FMT_OUTPUT_UCS2 | FMT_FORMAT_UCS2, Format,
                            Arguments);
}

UINTN UnicodeVFormatFromAscii(CHAR16* Buffer, UINTN BufferSize, const CHAR8* Format,
                              FormatArguments Arguments) {
  ASSERT_EVEN(Buffer, "StartOfBuffer");
  return FormatStringWorker(Buffer, BufferSize / 2, FMT_OUTPUT_UCS2, Format, Arguments);
}

EFI_STATUS UnicodeValueToText(CHAR16* Buffer, UINTN BufferSize, UINTN Flags, INT64 Value,
                              UINTN Width) {
  ASSERT_EVEN(Buffer, "Buffer");
  if (Buffer == nullptr) return Refuse("(Buffer != ((void *) 0))", EFI_INVALID_PARAMETER);
  if (BufferSize > kMaxStringLength * sizeof(CHAR16) + 1) {
    return Refuse(
        "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) * sizeof (CHAR16) + 1)",
        EFI_INVALID_PARAMETER);
  }

  const CHAR8* const Format = (Flags & FMT_HEX) != 0 ? "%0*lx" : "%0*ld";
  const UINTN FilledWidth = (Flags & FMT_ZERO_FILL) != 0 ? Width : 0;
  const FormatSlots Arguments{FilledWidth, Value};
  UINTN Count =
      FilledWidth != 0 ? Width : FormatStringWorker(nullptr, 0, FMT_COUNT_ONLY, Format, Arguments);
  if (Width != 0 && Width < Count) Count = Width;
  if (Count >= BufferSize / sizeof(CHAR16))
    return Refuse("(BufferSize >= (Width + 1) * Increment)", EFI_BUFFER_TOO_SMALL);
  FormatStringWorker(Buffer, Count + 1, FMT_OUTPUT_UCS2, Format, Arguments);
  return EFI_SUCCESS;
}
