// bcfg add, addp, addh, rm and mv: new options and changes of the order.
#include <algorithm>

#include <Guid/GlobalVariable.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>

#include "BcfgInternal.h"
#include "BcfgStrings.h"

namespace {

constexpr UINTN kOptionNumbers = UINTN{kBcfgLastOptionNumber} + 1;

bool VariableExists(const CHAR16* Name) {
  UINTN Size = 0;
  // Anything but "not found" may be a variable we cannot see into: leave it alone.
  return gRT->GetVariable(Name, &kGlobalVariableGuid, nullptr, &Size, nullptr) != EFI_NOT_FOUND;
}

// The smallest number that is neither in the order nor held by a variable of that name, which an
// option outside the order may still be.
std::optional<UINT16> FreeOptionNumber(const BCFG_OPERATION& Operation) {
  PoolVector<bool> Listed;
  if (EFI_ERROR(Listed.Resize(kOptionNumbers))) return std::nullopt;
  for (const UINT16 Number : Operation.Order) {
    if (Number < kOptionNumbers) Listed[Number] = true;
  }
  for (UINTN Number = 0; Number < kOptionNumbers; ++Number) {
    if (Listed[Number]) continue;
    const PoolString Name = BcfgOptionName(Operation.Target, static_cast<UINT16>(Number));
    if (Name && !VariableExists(Name.CStr())) return static_cast<UINT16>(Number);
  }
  return std::nullopt;
}

// addh: a controller's device path for a boot option, a driver image's for a driver option.
SHELL_STATUS HandleDevicePath(const BCFG_OPERATION& Operation, PoolDevicePath& Path) {
  const EFI_HANDLE Handle = HandleParsingGetHandleByIndex(Operation.HandleIndex);
  if (Handle == nullptr) {
    BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  if (Operation.Target == BcfgTarget::Boot) {
    const EFI_DEVICE_PATH_PROTOCOL* const Device =
        BcfgIsController(Handle, false) ? GetHandleDevicePath(Handle) : nullptr;
    if (Device != nullptr) Path = UtilDuplicateDevicePath(Device);
    if (Device == nullptr || !Path) {
      BcfgPrint(BcfgStr::NoDevicePath, u"bcfg", Operation.HandleIndex);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  if (BcfgIsController(Handle, true)) {
    BcfgPrint(BcfgStr::InvalidArgument, u"bcfg", u"Handle Number");
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(BcfgDriverImagePath(Handle, Path))) {
    BcfgPrint(BcfgStr::NoDevicePath, u"bcfg", Operation.HandleIndex);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS WriteOrder(BcfgTarget Target, const PoolVector<UINT16>& Order) {
  if (EFI_ERROR(BcfgWriteVariable(BcfgOrderName(Target), BcfgOrderBytes(Order)))) {
    BcfgPrint(BcfgStr::CannotWrite, u"bcfg", BcfgOrderName(Target));
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// A copy of the order; nothing when the pool is exhausted.
std::optional<PoolVector<UINT16>> CopyOrder(const BCFG_OPERATION& Operation, UINTN Count) {
  PoolVector<UINT16> Copy;
  if (EFI_ERROR(Copy.AppendAll(std::span{Operation.Order.data(), Count}))) return std::nullopt;
  return Copy;
}

}  // namespace

SHELL_STATUS BcfgAdd(const BCFG_OPERATION& Operation, UINTN Count) {
  const bool ByHandle = Operation.Type == BcfgType::AddH;
  if (ByHandle ? Operation.HandleIndex == 0 : !Operation.FileName) return SHELL_INVALID_PARAMETER;
  PoolDevicePath Path;
  const SHELL_STATUS Found = ByHandle ? HandleDevicePath(Operation, Path)
                                      : BcfgFileDevicePath(Operation.FileName.CStr(),
                                                           Operation.Type == BcfgType::AddP, Path);
  if (Found != SHELL_SUCCESS) return Found;

  const std::optional<UINT16> Number = FreeOptionNumber(Operation);
  if (!Number) {
    BcfgPrint(BcfgStr::NoFreeNumber, u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  BcfgPrint(BcfgStr::Target, *Number);

  const PoolString Name = BcfgOptionName(Operation.Target, *Number);
  const PoolBytes Option =
      BcfgBuildLoadOption(LOAD_OPTION_ACTIVE, Operation.Description, BcfgPathBytes(Path.Get()), {});
  if (!Name || Option.empty() ||
      EFI_ERROR(BcfgWriteVariable(Name.CStr(), {Option.data(), Option.size()}))) {
    BcfgPrint(BcfgStr::CannotSet, u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }

  const UINTN Position = std::min<UINTN>(Operation.Number1, Count);
  std::optional<PoolVector<UINT16>> Order = CopyOrder(Operation, Count);
  if (!Order || EFI_ERROR(Order->Insert(Position, *Number))) {
    BcfgPrint(BcfgStr::CannotWrite, u"bcfg", BcfgOrderName(Operation.Target));
    return SHELL_INVALID_PARAMETER;
  }
  const SHELL_STATUS Status = WriteOrder(Operation.Target, *Order);
  if (Status == SHELL_SUCCESS)
    ShellLibWriteText(Formatted(u"bcfg: Add %s as %x\n", Name, Position));
  return Status;
}

SHELL_STATUS BcfgRemove(const BCFG_OPERATION& Operation, UINTN Count) {
  const PoolString Name = BcfgOptionName(Operation.Target, Operation.Order[Operation.Number1]);
  const EFI_STATUS Deleted = BcfgWriteVariable(Name.CStr(), {});
  // An entry whose variable is already gone is still taken out of the order.
  if (EFI_ERROR(Deleted) && Deleted != EFI_NOT_FOUND) {
    BcfgPrint(BcfgStr::CannotWrite, u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  std::optional<PoolVector<UINT16>> Order = CopyOrder(Operation, Count);
  if (!Order) {
    BcfgPrint(BcfgStr::CannotWrite, u"bcfg", BcfgOrderName(Operation.Target));
    return SHELL_INVALID_PARAMETER;
  }
  Order->Erase(Operation.Number1);
  return WriteOrder(Operation.Target, *Order);
}

SHELL_STATUS BcfgMove(const BCFG_OPERATION& Operation, UINTN Count) {
  std::optional<PoolVector<UINT16>> Order = CopyOrder(Operation, Count);
  if (!Order) return SHELL_OUT_OF_RESOURCES;
  const UINT16 Moved = (*Order)[Operation.Number1];
  Order->Erase(Operation.Number1);
  if (EFI_ERROR(Order->Insert(Operation.Number2, Moved))) return SHELL_OUT_OF_RESOURCES;
  return WriteOrder(Operation.Target, *Order);
}
