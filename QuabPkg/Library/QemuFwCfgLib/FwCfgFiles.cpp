// Named files of the fw_cfg directory, and the small texts that some of them hold.
#include <array>
#include <string_view>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/QemuFwCfgLib.h>
#include <Library/StringLib.h>

namespace {

constexpr UINTN kBooleanBufferSize = 11;  // Ten characters and the terminator.
constexpr UINTN kDecimalBufferSize = 23;

constexpr std::array<const CHAR8*, 6> kTrueWords = {"true", "yes", "y", "enable", "enabled", "1"};
constexpr std::array<const CHAR8*, 6> kFalseWords = {"false",   "no",       "n",
                                                     "disable", "disabled", "0"};

bool IsAnyOf(const CHAR8* Text, std::span<const CHAR8* const> Words) {
  for (const CHAR8* Word : Words) {
    if (AsciiStrNoCaseCmp(Text, Word) == 0) return true;
  }
  return false;
}

constexpr bool IsBlank(CHAR8 Char) { return Char == ' ' || Char == '\t'; }

}  // namespace

EFI_STATUS FwCfgLookupFile(const CHAR8* Name, UINT16* Item, UINTN* Size) {
  if (!IsFwCfgSupported()) return EFI_UNSUPPORTED;
  FwCfgSelect(kFwCfgItemFileDirectory);
  const UINT32 Count = ByteSwap32(FwCfgReadU32());
  for (UINT32 Index = 0; Index < Count; ++Index) {
    FWCFG_DIR_ENTRY Entry;
    FwCfgRead(sizeof Entry, &Entry);
    // The device need not terminate a name that fills the field.
    const std::string_view EntryName{Entry.Name, AsciiStrnLenS(Entry.Name, sizeof Entry.Name)};
    if (EntryName == Name) {
      *Item = ByteSwap16(Entry.Select);
      *Size = ByteSwap32(Entry.Size);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS FwCfgReadFileString(const CHAR8* Name, UINTN* BufferSize, CHAR8* Buffer) {
  UINT16 Item;
  UINTN Size;
  RETURN_IF_ERROR(FwCfgLookupFile(Name, &Item, &Size));
  if (Size > *BufferSize) return EFI_PROTOCOL_ERROR;
  FwCfgSelect(Item);
  FwCfgRead(Size, Buffer);
  if (Size == 0 || Buffer[Size - 1] != '\0') {
    if (Size == *BufferSize) return EFI_PROTOCOL_ERROR;
    Buffer[Size++] = '\0';
  }
  *BufferSize = Size;
  return EFI_SUCCESS;
}

void FwCfgTrimLineEnd(UINTN* StringSize, CHAR8* String) {
  const UINTN Size = *StringSize;
  if (Size > 2 && String[Size - 3] == '\r' && String[Size - 2] == '\n') {
    String[Size - 3] = '\0';
    *StringSize = Size - 2;
  } else if (Size >= 2 && String[Size - 2] == '\n') {
    String[Size - 2] = '\0';
    *StringSize = Size - 1;
  }
}

EFI_STATUS FwCfgParseBoolean(const CHAR8* Name, BOOLEAN* Value) {
  CHAR8 Text[kBooleanBufferSize];
  UINTN Size = sizeof Text;
  RETURN_IF_ERROR(FwCfgReadFileString(Name, &Size, Text));
  FwCfgTrimLineEnd(&Size, Text);
  if (IsAnyOf(Text, kTrueWords)) {
    *Value = true;
  } else if (IsAnyOf(Text, kFalseWords)) {
    *Value = false;
  } else {
    return EFI_PROTOCOL_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FwCfgParseDecimal(const CHAR8* String, UINT64* Value) {
  if (AsciiStrnLenS(String, kMaxStringLength + 1) > kMaxStringLength) {
    WriteDebugMessage(
        DEBUG_VERBOSE, "%a(%d) %a: SAFE_STRING_CONSTRAINT_CHECK(%a) failed.  Return %r\n", __FILE__,
        __LINE__, __func__, "(AsciiStrnLenS (String, kMaxStringLength + 1) <= kMaxStringLength)",
        EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const CHAR8* Position = String;
  while (IsBlank(*Position)) ++Position;
  while (*Position == '0') ++Position;

  UINT64 Number = 0;
  for (; IsDecimalDigit(*Position); ++Position) {
    const UINT64 Digit = static_cast<UINT64>(*Position - '0');
    if (Number > (UINT64_MAX - Digit) / 10) return EFI_UNSUPPORTED;
    Number = Number * 10 + Digit;
  }
  // Only the position of the first character that is no digit decides: so a lone blank is 0.
  if (Position == String || *Position != '\0') return EFI_PROTOCOL_ERROR;
  *Value = Number;
  return EFI_SUCCESS;
}

EFI_STATUS FwCfgReadFileDecimal(const CHAR8* Name, UINT64* Value) {
  CHAR8 Text[kDecimalBufferSize];
  UINTN Size = sizeof Text;
  RETURN_IF_ERROR(FwCfgReadFileString(Name, &Size, Text));
  FwCfgTrimLineEnd(&Size, Text);
  return FwCfgParseDecimal(Text, Value);
}
