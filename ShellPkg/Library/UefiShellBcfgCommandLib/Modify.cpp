// bcfg mod, modf, modp and modh: a new description or device path for an existing option, which
// keeps its number, attributes and optional data.
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>

#include "BcfgInternal.h"
#include "BcfgStrings.h"

namespace {

// modh: a controller's path for a boot option, a driver image's for a driver option.
SHELL_STATUS HandlePath(const BCFG_OPERATION& Operation, PoolDevicePath& Path) {
  const EFI_HANDLE Handle = HandleParsingGetHandleByIndex(Operation.HandleIndex);
  if (Handle == nullptr) {
    BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  const bool Boot = Operation.Target == BcfgTarget::Boot;
  if (BcfgIsController(Handle, true)) {
    if (!Boot) {
      BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", u"Handle should point to driver image.");
      return SHELL_INVALID_PARAMETER;
    }
    const EFI_DEVICE_PATH_PROTOCOL* const Device = GetHandleDevicePath(Handle);
    if (Device != nullptr) Path = UtilDuplicateDevicePath(Device);
  } else {
    if (Boot) {
      BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", u"Handle should point to controller.");
      return SHELL_INVALID_PARAMETER;
    }
    BcfgDriverImagePath(Handle, Path);
  }
  if (!Path) {
    BcfgPrint(BcfgStr::NoDevicePath, u"bcfg", Operation.HandleIndex);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS NewPath(const BCFG_OPERATION& Operation, PoolDevicePath& Path) {
  switch (Operation.Type) {
    case BcfgType::ModH:
      return HandlePath(Operation, Path);
    case BcfgType::ModF:
    case BcfgType::ModP:
      return BcfgFileDevicePath(Operation.FileName.CStr(), Operation.Type == BcfgType::ModP, Path);
    default:
      return SHELL_SUCCESS;
  }
}

bool OperandsGiven(const BCFG_OPERATION& Operation) {
  switch (Operation.Type) {
    case BcfgType::Mod:
      return static_cast<bool>(Operation.Description);
    case BcfgType::ModH:
      return Operation.HandleIndex != 0;
    default:
      return static_cast<bool>(Operation.FileName);
  }
}

}  // namespace

SHELL_STATUS BcfgModifyOption(const BCFG_OPERATION& Operation, UINTN Count) {
  if (!OperandsGiven(Operation) || Operation.Number1 >= Count) return SHELL_INVALID_PARAMETER;
  PoolDevicePath Path;
  const SHELL_STATUS Found = NewPath(Operation, Path);
  if (Found != SHELL_SUCCESS) return Found;

  const PoolString Name = BcfgOptionName(Operation.Target, Operation.Order[Operation.Number1]);
  PoolBytes Bytes;
  const bool Read = Name && BcfgIsOptionName(Name, BcfgOptionPrefix(Operation.Target)) &&
                    !EFI_ERROR(GetGlobalVariableAllocated(Name.CStr(), Bytes));
  const auto Option = Read ? BcfgReadLoadOption({Bytes.data(), Bytes.size()}, false) : std::nullopt;
  if (!Option) {
    BcfgPrint(BcfgStr::NoOptions);
    return SHELL_NOT_FOUND;
  }

  const bool NewDescription = Operation.Type == BcfgType::Mod;
  const PoolBytes Changed = BcfgBuildLoadOption(
      Option->Attributes, NewDescription ? Operation.Description.View() : Option->Description,
      NewDescription ? Option->FilePath : BcfgPathBytes(Path.Get()), Option->OptionalData);
  if (Changed.empty() ||
      EFI_ERROR(BcfgWriteVariable(Name.CStr(), {Changed.data(), Changed.size()}))) {
    BcfgPrint(BcfgStr::CannotSet, u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
