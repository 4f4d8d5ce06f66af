// Legacy boot options: one "Boot####" per usable entry of the legacy BIOS's BBS table, the device
// order of each type in "LegacyDevOrder", and booting one of them through the legacy BIOS. Without
// a legacy BIOS only the clean-up runs: every legacy option and the order are deleted.
#pragma once

#include <Library/BootManagerLib.h>
#include <Library/LegacyDevOrderView.h>
#include <Protocol/LegacyBios.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

namespace FrontDesk {

// The new index that removes an entry from its group.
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
