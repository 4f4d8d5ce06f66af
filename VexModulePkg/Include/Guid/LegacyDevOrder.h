// "LegacyDevOrder": the boot order of the legacy BIOS's devices, one group for each device type
// that has an order. A group is its type (UINT8), its length (UINT16: 2 + 2 for each entry) and its
// entries (UINT16 each): the BBS table index in the low byte, 0xFF in the high byte when the device
// is disabled. The next group begins 1 + length bytes after the start of the previous one.
#pragma once

#include <Base/Guid.h>
#include <Protocol/DevicePath.h>
#include <Uefi/RuntimeServices.h>

inline constexpr EFI_GUID kLegacyDevOrderGuid = "A56074DB-65FE-45F7-BD21-2D2BDD8E9652"_guid;
inline constexpr CHAR16 kLegacyDevOrderName[] = u"LegacyDevOrder";
inline constexpr UINT32 kLegacyDevOrderAttributes = kVariableNvBs;

// The types that have a group, in the order of the groups.
inline constexpr UINT8 kLegacyOrderTypes[] = {BBS_TYPE_FLOPPY, BBS_TYPE_HARDDRIVE, BBS_TYPE_CDROM,
                                              BBS_TYPE_EMBEDDED_NETWORK, BBS_TYPE_BEV};

// An entry's high byte when its device is disabled.
inline constexpr UINT16 kDisabledOrderEntry = 0xFF00;
inline constexpr UINT16 kOrderIndexMask = 0x00FF;
