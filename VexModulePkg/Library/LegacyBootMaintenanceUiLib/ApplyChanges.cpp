// Saving the legacy device orders: each changed type's group of "LegacyDevOrder", the places of
// its options in "BootOrder", and which of them are active.
#include <algorithm>

#include <Guid/GlobalVariable.h>
#include <Library/BootManagerLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/LegacyDevOrderView.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

#include "LegacyBootMaintenance.h"

namespace LegacyBootMaintenance {
namespace {

constexpr UINT16 kNotLegacy = 0xFFFF;

// Reads the boot option of that number into Option.
EFI_STATUS ReadBootOption(UINT16 Number, OwnedOption& Option) {
  const PoolString Name = Formatted(u"Boot%04X", Number);
  ASSERT_NOT_NULL(Name);
  return BmReadLoadOption(Name.CStr(), &kGlobalVariableGuid, &Option.Record);
}

// The BBS index of a legacy option of Type; kNotLegacy for every other option, and for one that
// cannot be read or whose table index is malformed.
UINT16 TableIndexOf(UINT16 Number, UINT16 Type) {
  OwnedOption Option;
  if (EFI_ERROR(ReadBootOption(Number, Option))) return kNotLegacy;
  const EFI_DEVICE_PATH_PROTOCOL* const Path = Option.Record.FilePath;
  if (DevicePathType(Path) != BBS_DEVICE_PATH || DevicePathSubType(Path) != BBS_BBS_DP ||
      GetDevicePathNodeLength(Path) < sizeof(BBS_BBS_DEVICE_PATH) ||
      reinterpret_cast<const BBS_BBS_DEVICE_PATH*>(Path)->DeviceType != Type ||
      Option.Record.OptionalDataSize != sizeof(UINT16)) {
    return kNotLegacy;
  }
  UINT16 Index = 0;
  CopyMem(&Index, Option.Record.OptionalData, sizeof Index);
  return Index;
}

bool Holds(const PoolVector<UINT16>& Entries, UINT16 Index) {
  return std::ranges::any_of(Entries,
                             [&](UINT16 Entry) { return (Entry & kOrderIndexMask) == Index; });
}

// The group's new entries: the enabled devices as the page orders them, then the disabled ones in
// their old order. The group stays the set of devices that it was: a menu entry for a device that
// the legacy BIOS no longer offers to boot has no place in it.
EFI_STATUS RewriteGroup(UINTN TypeIndex, const LEGACY_BOOT_ORDER_BLOCK& New,
                        LegacyOrderGroup& Group) {
  const DisabledDevices& Disabled = gLegacyBootOptionData->Map.DisabledMap;
  PoolVector<UINT16> Entries;
  for (UINTN Position = 0; Position < PositionCount(TypeIndex); ++Position) {
    const UINT16 Value = New.Order[TypeIndex][Position];
    if (Value == kNoDevice) break;
    if (Holds(Group.Entries, Value) && !Holds(Entries, Value)) {
      RETURN_IF_ERROR(Entries.Append(Value));
    }
  }
  for (const bool Disabling : {false, true}) {
    for (const UINT16 Entry : Group.Entries) {
      const UINT16 Index = Entry & kOrderIndexMask;
      if (Disabled.Has(Index) != Disabling || Holds(Entries, Index)) continue;
      RETURN_IF_ERROR(Entries.Append(Disabling ? Index | kDisabledOrderEntry : Entry));
    }
  }
  Group.Entries = std::move(Entries);
  return EFI_SUCCESS;
}

struct ReorderedOptions {
  PoolVector<UINT16> Enabled;
  PoolVector<UINT16> Disabled;
};

// Puts the type's options into the "BootOrder" positions that they hold now, in the order of the
// group; other options stay where they are.
EFI_STATUS ReorderBootOrder(const LegacyOrderGroup& Group, ReorderedOptions& Options) {
  PoolBytes Bytes;
  // Nothing to reorder without an order.
  if (EFI_ERROR(GetGlobalVariableAllocated(EFI_BOOT_ORDER_VARIABLE_NAME, Bytes))) {
    return EFI_SUCCESS;
  }
  const std::span<UINT16> Order{reinterpret_cast<UINT16*>(Bytes.data()),
                                Bytes.size() / sizeof(UINT16)};
  PoolVector<UINT16> Indexes;
  PoolVector<bool> Taken;
  RETURN_IF_ERROR(Taken.Resize(Order.size()));
  for (const UINT16 Number : Order) {
    RETURN_IF_ERROR(Indexes.Append(TableIndexOf(Number, Group.Type)));
  }
  PoolVector<UINT16> Numbers;
  for (const UINT16 Entry : Group.Entries) {
    const UINT16 Index = Entry & kOrderIndexMask;
    UINTN At = 0;
    while (At < Order.size() && (Taken[At] || Indexes[At] != Index)) ++At;
    if (At == Order.size()) continue;
    Taken[At] = true;
    RETURN_IF_ERROR(Numbers.Append(Order[At]));
    const bool IsDisabled = (Entry & kDisabledOrderEntry) == kDisabledOrderEntry;
    RETURN_IF_ERROR((IsDisabled ? Options.Disabled : Options.Enabled).Append(Order[At]));
  }
  UINTN Next = 0;
  for (UINTN At = 0; At < Order.size(); ++At) {
    if (Taken[At]) Order[At] = Numbers[Next++];
  }
  return gRT->SetVariable(EFI_BOOT_ORDER_VARIABLE_NAME, &kGlobalVariableGuid, kVariableNvBsRt,
                          Bytes.size(), Bytes.data());
}

void SetActive(std::span<const UINT16> Numbers, bool Active) {
  for (const UINT16 Number : Numbers) {
    OwnedOption Option;
    if (EFI_ERROR(ReadBootOption(Number, Option))) continue;
    const UINT32 Attributes = Active ? Option.Record.Attributes | LOAD_OPTION_ACTIVE
                                     : Option.Record.Attributes & ~LOAD_OPTION_ACTIVE;
    if (Attributes == Option.Record.Attributes) continue;
    Option.Record.Attributes = Attributes;
    BmWriteLoadOptionVariable(&Option.Record);
  }
}

bool IsChanged(UINTN TypeIndex, const LEGACY_BOOT_ORDER_BLOCK& New) {
  const LEGACY_BOOT_ORDER_BLOCK& Initial = gLegacyBootOptionData->Map.InitialOrder;
  return CompareMem(New.Order[TypeIndex], Initial.Order[TypeIndex], sizeof New.Order[TypeIndex]) !=
         0;
}

}  // namespace

EFI_STATUS ApplyLegacyOrderChanges(const LEGACY_BOOT_ORDER_BLOCK& New) {
  LegacyDevOrder Order;
  if (EFI_ERROR(ReadLegacyDevOrder(Order))) return EFI_NOT_FOUND;
  // Every changed type needs its group before anything is written.
  for (UINTN TypeIndex = 0; TypeIndex < kTypeCount; ++TypeIndex) {
    if (IsChanged(TypeIndex, New) && FindOrderGroup(Order, kTypePages[TypeIndex].Type) == nullptr) {
      return EFI_NOT_FOUND;
    }
  }
  for (UINTN TypeIndex = 0; TypeIndex < kTypeCount; ++TypeIndex) {
    if (!IsChanged(TypeIndex, New)) continue;
    LegacyOrderGroup& Group = *FindOrderGroup(Order, kTypePages[TypeIndex].Type);
    RETURN_IF_ERROR(RewriteGroup(TypeIndex, New, Group));
    ReorderedOptions Options;
    RETURN_IF_ERROR(ReorderBootOrder(Group, Options));
    SetActive(Options.Disabled, false);
    SetActive(Options.Enabled, true);
  }
  RETURN_IF_ERROR(WriteLegacyDevOrder(Order));
  // A later save compares with what is stored now.
  gLegacyBootOptionData->Map.InitialOrder = New;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyBootRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                        const CHAR16* Configuration, const CHAR16** Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, kFormSetGuid, kVarStoreName)) return EFI_NOT_FOUND;
  LEGACY_BOOT_ORDER_BLOCK& Current = gLegacyBootOptionData->Map.CurrentOrder;
  UINTN Size = sizeof Current;
  RETURN_IF_ERROR(gHiiConfigRouting->ConfigToBlock(
      gHiiConfigRouting, Configuration, reinterpret_cast<UINT8*>(&Current), &Size, Progress));
  return ApplyLegacyOrderChanges(Current);
}

}  // namespace LegacyBootMaintenance
