// Legacy boot options: one "Boot####" per usable entry of the legacy BIOS's BBS table, the device
// order of each type in "LegacyDevOrder", and booting one of them through the legacy BIOS. Without
// a legacy BIOS only the clean-up runs: every legacy option and the order are deleted.
#pragma once

#include <Library/BootManagerLib.h>
#include <Protocol/LegacyBios.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

namespace FrontDesk {

inline constexpr EFI_GUID kLegacyDevOrderGuid = "A56074DB-65FE-45F7-BD21-2D2BDD8E9652"_guid;
inline constexpr CHAR16 kLegacyDevOrderName[] = u"LegacyDevOrder";

// The types that have an order group, in the order of the groups.
inline constexpr UINT8 kLegacyOrderTypes[] = {BBS_TYPE_FLOPPY, BBS_TYPE_HARDDRIVE, BBS_TYPE_CDROM,
                                              BBS_TYPE_EMBEDDED_NETWORK, BBS_TYPE_BEV};
// An order entry: the BBS index in the low byte, this in the high byte when it is disabled.
inline constexpr UINT16 kDisabledOrderEntry = 0xFF00;
inline constexpr UINT16 kRemoveOrderEntry = 0xFFFF;

// The refresh hook: brings the legacy options and "LegacyDevOrder" in line with the BBS table.
void RefreshLegacyBootOptions();

// The boot hook: sets the BBS priorities from the order and boots the option; the outcome goes to
// Record->Status. EFI_UNSUPPORTED without a legacy BIOS; EFI_NOT_FOUND for an option whose table
// index is malformed or stale, or whose type has no order group.
void BootLegacyOption(LOAD_OPTION_RECORD* Record);

bool IsUsableBbsEntry(const BBS_TABLE& Entry);

// The DeviceType of the BBS node that begins Path, which must be one.
UINT16 GetBbsDeviceType(const EFI_DEVICE_PATH_PROTOCOL* Path);

// "Primary Master Harddisk", "CDROM 2", or the entry's own description (at most 32 characters).
PoolString BuildLegacyOptionName(const BBS_TABLE& Entry, UINTN Index);

// Appends the order entries of the usable entries of Type, in table order.
void FillDevOrderData(std::span<const BBS_TABLE> Table, UINT8 Type, PoolVector<UINT16>& Out);

// "LegacyDevOrder" as groups: per group its type byte and its entries.
struct LegacyOrderGroup {
  UINT8 Type;
  PoolVector<UINT16> Entries;
};
using LegacyDevOrder = PoolVector<LegacyOrderGroup>;

// The stored order. EFI_NOT_FOUND when it is absent, or when a group overruns it or is malformed.
EFI_STATUS ReadLegacyDevOrder(LegacyDevOrder& Order);
EFI_STATUS WriteLegacyDevOrder(const LegacyDevOrder& Order);
LegacyOrderGroup* FindOrderGroup(LegacyDevOrder& Order, UINT16 Type);

// In the group of Type, replaces the first entry whose index is OldIndex by NewIndex, or removes it
// for kRemoveOrderEntry.
void ReplaceBbsIndexInDevOrder(LegacyDevOrder& Order, UINT16 Type, UINT16 OldIndex,
                               UINT16 NewIndex);

// Gives the entry at Index (all ones: none) and then the enabled devices of the type's group the
// next priorities.
// EFI_OUT_OF_RESOURCES  There is no "LegacyDevOrder".
// EFI_NOT_FOUND         The type has no group, or Index is not a usable entry of that type.
EFI_STATUS AssignTypePriorities(UINT16 Type, UINT16 Index, std::span<BBS_TABLE> Table,
                                UINT16& NextPriority);

}  // namespace FrontDesk
