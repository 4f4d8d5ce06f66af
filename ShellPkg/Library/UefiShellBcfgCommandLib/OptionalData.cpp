// bcfg -opt: new optional data for an option, from quoted text or a file, or a hot key (Key####)
// that starts a boot option.
#include <array>

#include <Guid/GlobalVariable.h>
#include <Library/MemoryLib.h>
#include <Library/ShellFileLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextInput.h>
#include <Support/ScopeExit.h>
#include <Uefi/KeyOption.h>

#include "BcfgInternal.h"
#include "BcfgStrings.h"

namespace {

constexpr UINTN kKeyNumbers = 0x10000;
constexpr UINT64 kLargestKeyData = 0xFFFFFFFF;
constexpr UINT64 kLargestKeyValue = 0xFFFF;

// The rest of the -opt value, read word by word.
class OptCursor {
 public:
  explicit OptCursor(const CHAR16* Text) : mRest(Text) { SkipBlanks(); }

  std::u16string_view Rest() const { return mRest; }
  bool HasBlank() const { return mRest.find(u' ') != std::u16string_view::npos; }

  // The next word, which must be followed by a blank when Followed; nothing when it is not.
  std::optional<PoolString> Word(bool Followed) {
    const UINTN End = mRest.find(u' ');
    if (Followed && End == std::u16string_view::npos) return std::nullopt;
    PoolString Text = PoolString::CopyOf(mRest.substr(0, End));
    if (!Text) return std::nullopt;
    mRest.remove_prefix(End == std::u16string_view::npos ? mRest.size() : End);
    SkipBlanks();
    return Text;
  }

  // A number of the next word, up to Limit: hexadecimal with Hex, else decimal unless written
  // with 0x. The word stays unread when it is no such number.
  std::optional<UINT64> Number(bool Hex, UINT64 Limit, bool Followed) {
    const std::u16string_view Before = mRest;
    const std::optional<PoolString> Text = Word(Followed);
    UINT64 Value = 0;
    if (!Text || Text->IsEmpty() || (*Text)[0] == u'-' ||
        !ShellLibCheckNumberSyntax(Text->CStr(), Hex, false, false) ||
        EFI_ERROR(ShellLibTextToUint64(Text->CStr(), &Value, Hex, false)) || Value > Limit) {
      mRest = Before;
      return std::nullopt;
    }
    return Value;
  }

 private:
  void SkipBlanks() {
    while (!mRest.empty() && mRest.front() == u' ') mRest.remove_prefix(1);
  }

  std::u16string_view mRest;
};

// Keeps the option's attributes, path length, description and path, and puts Data after them.
SHELL_STATUS ReplaceOptionalData(const BCFG_OPERATION& Operation, UINT16 Index, ByteSpan Data) {
  const PoolString Name = BcfgOptionName(Operation.Target, Operation.Order[Index]);
  PoolBytes Bytes;
  if (!EFI_ERROR(GetGlobalVariableAllocated(Name.CStr(), Bytes))) {
    if (const auto Option = BcfgReadLoadOption({Bytes.data(), Bytes.size()}, false)) {
      PoolBytes Changed;
      if (!EFI_ERROR(Changed.AppendAll(Option->FixedPart)) && !EFI_ERROR(Changed.AppendAll(Data)) &&
          !EFI_ERROR(BcfgWriteVariable(Name.CStr(), {Changed.data(), Changed.size()}))) {
        return SHELL_SUCCESS;
      }
    }
  }
  BcfgPrint(BcfgStr::CannotSet, u"bcfg", Name);
  return SHELL_INVALID_PARAMETER;
}

// The text between the quotes, stored as UCS-2 with its terminator.
SHELL_STATUS SetQuotedData(const BCFG_OPERATION& Operation, UINT16 Index,
                           std::u16string_view Value) {
  if (Value.size() < 2 || Value.find(u'"', 1) != Value.size() - 1) {
    BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", PoolString::CopyOf(Value));
    return SHELL_INVALID_PARAMETER;
  }
  const PoolString Text = PoolString::CopyOf(Value.substr(1, Value.size() - 2));
  if (!Text) {
    BcfgPrint(BcfgStr::NoMemory, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  return ReplaceOptionalData(Operation, Index, AsBytes(Text.CStr(), Text.SizeInBytes()));
}

// The whole content of the file.
SHELL_STATUS SetFileData(const BCFG_OPERATION& Operation, UINT16 Index, const CHAR16* FileName) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellLibOpenFileByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    BcfgPrint(BcfgStr::FileNotFound, u"bcfg", FileName);
    return SHELL_INVALID_PARAMETER;
  }
  const ScopeExit Close{[&File] { ShellLibCloseFile(&File); }};
  UINT64 Size = 0;
  PoolBytes Data;
  EFI_STATUS Status = ShellLibGetFileSize(File, &Size);
  if (!EFI_ERROR(Status) && EFI_ERROR(Data.Resize(Size))) {
    BcfgPrint(BcfgStr::NoMemory, u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Read = Data.size();
  if (!EFI_ERROR(Status) && Read != 0) Status = ShellLibReadFile(File, &Read, Data.data());
  if (EFI_ERROR(Status) || Read != Data.size()) {
    BcfgPrint(BcfgStr::CannotSet, u"bcfg",
              BcfgOptionName(Operation.Target, Operation.Order[Index]));
    return SHELL_INVALID_PARAMETER;
  }
  return ReplaceOptionalData(Operation, Index, {Data.data(), Data.size()});
}

UINT32 BootOptionCrc(UINT16 BootOption) {
  const PoolString Name = BcfgOptionName(BcfgTarget::Boot, BootOption);
  PoolBytes Bytes;
  UINT32 Crc = 0;
  if (EFI_ERROR(GetGlobalVariableAllocated(Name.CStr(), Bytes)) ||
      EFI_ERROR(gBS->CalculateCrc32(Bytes.data(), Bytes.size(), &Crc))) {
    return 0;
  }
  return Crc;
}

std::optional<UINT16> FreeKeyNumber() {
  for (UINTN Number = 0; Number < kKeyNumbers; ++Number) {
    const PoolString Name = Formatted(u"Key%04x", Number);
    UINTN Size = 0;
    if (Name && gRT->GetVariable(Name.CStr(), &kGlobalVariableGuid, nullptr, &Size, nullptr) ==
                    EFI_NOT_FOUND) {
      return static_cast<UINT16>(Number);
    }
  }
  return std::nullopt;
}

// KeyData, then a scan code and a character for each of its keys.
SHELL_STATUS AddHotKey(const BCFG_OPERATION& Operation, UINT16 Index, OptCursor& Cursor) {
  if (Operation.Target != BcfgTarget::Boot) {
    BcfgPrint(BcfgStr::HotKeyNeedsBoot, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  const auto Refuse = [&Cursor] {
    BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", PoolString::CopyOf(Cursor.Rest()));
    return SHELL_INVALID_PARAMETER;
  };
  const std::optional<UINT64> KeyData = Cursor.Number(false, kLargestKeyData, true);
  if (!KeyData) return Refuse();
  const UINT32 Keys = KeyOptionInputKeyCount(static_cast<UINT32>(*KeyData));
  const UINT16 BootOption = Operation.Order[Index];
  const EFI_KEY_OPTION Header{static_cast<UINT32>(*KeyData), BootOptionCrc(BootOption), BootOption};
  std::array<UINT8, sizeof(EFI_KEY_OPTION) + kKeyOptionMostInputKeys * sizeof(EFI_INPUT_KEY)>
      Option{};
  CopyMem(Option.data(), &Header, sizeof Header);
  for (UINT32 Key = 0; Key < Keys; ++Key) {
    const std::optional<UINT64> ScanCode = Cursor.Number(false, kLargestKeyValue, true);
    if (!ScanCode) return Refuse();
    const std::optional<UINT64> Character = Cursor.Number(false, kLargestKeyValue, false);
    if (!Character) return Refuse();
    const EFI_INPUT_KEY Input{static_cast<UINT16>(*ScanCode), static_cast<CHAR16>(*Character)};
    CopyMem(Option.data() + sizeof Header + Key * sizeof Input, &Input, sizeof Input);
  }

  const std::optional<UINT16> Number = FreeKeyNumber();
  if (!Number) {
    BcfgPrint(BcfgStr::NoFreeKey, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  const PoolString Name = Formatted(u"Key%04x", *Number);
  const UINTN Size = sizeof Header + Keys * sizeof(EFI_INPUT_KEY);
  if (!Name || EFI_ERROR(BcfgWriteVariable(Name.CStr(), {Option.data(), Size}))) {
    BcfgPrint(BcfgStr::CannotSet, u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS BcfgSetOptionalData(const BCFG_OPERATION& Operation, UINTN Count) {
  OptCursor Cursor{Operation.OptData};
  const std::optional<UINT64> Index = Cursor.Number(true, 0xFFFF, true);
  if (!Index || *Index >= Count) {
    BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  const auto Position = static_cast<UINT16>(*Index);
  if (Cursor.Rest().starts_with(u'"')) return SetQuotedData(Operation, Position, Cursor.Rest());
  if (!Cursor.HasBlank()) {
    const std::optional<PoolString> FileName = Cursor.Word(false);
    if (!FileName) {
      BcfgPrint(BcfgStr::NoMemory, u"bcfg");
      return SHELL_OUT_OF_RESOURCES;
    }
    return SetFileData(Operation, Position, FileName->CStr());
  }
  return AddHotKey(Operation, Position, Cursor);
}
