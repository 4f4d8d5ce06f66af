// bcfg dump: the options of the order, each read through the bounded load-option reader.
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>

#include "BcfgInternal.h"
#include "BcfgStrings.h"

namespace {

// The header and at least one character of description; anything shorter says nothing.
constexpr UINTN kShortestListedOption = 8;

// Prints the option of entry Index; false when it cannot be read or is corrupt (reported).
bool DumpOption(const BCFG_OPERATION& Operation, UINTN Index) {
  const PoolString Name = BcfgOptionName(Operation.Target, Operation.Order[Index]);
  PoolBytes Bytes;
  if (EFI_ERROR(GetGlobalVariableAllocated(Name.CStr(), Bytes))) {
    BcfgPrint(BcfgStr::CannotRead, u"bcfg", Name);
    return false;
  }
  const auto Option = Bytes.size() >= kShortestListedOption
                          ? BcfgReadLoadOption({Bytes.data(), Bytes.size()}, true)
                          : std::nullopt;
  if (!Option) {
    BcfgPrint(BcfgStr::Corrupt, u"bcfg", Name);
    return false;
  }
  const PoolString PathText =
      Option->FilePath.empty()
          ? PoolString{}
          : DevicePathAsText(
                reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Option->FilePath.data()), true,
                false);
  const bool HasOptionalData = !Option->OptionalData.empty();
  // The description's terminator follows the view within the variable.
  BcfgPrint(BcfgStr::Option, Index, Name, Option->Description.data(), PathText,
            HasOptionalData ? u'Y' : u'N');
  if (Operation.Verbose && HasOptionalData) {
    ShellCommandDumpHex(2, 0, Option->OptionalData.size(), Option->OptionalData.data());
  }
  return true;
}

}  // namespace

SHELL_STATUS BcfgDump(const BCFG_OPERATION& Operation, UINTN Count) {
  if (Count == 0) {
    BcfgPrint(BcfgStr::NoOptions);
    return SHELL_SUCCESS;
  }
  bool Faults = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    Faults |= !DumpOption(Operation, Index);
  }
  return Faults ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}
