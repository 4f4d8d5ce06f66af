// The MM memory attributes table, a configuration table of the MM system table: the pages of each
// MM image, as runtime-services code (its code sections) or data (the rest). It has the layout of
// the UEFI memory attributes table.
#pragma once

#include <Guid/MemoryAttributesTable.h>

inline constexpr EFI_GUID kMmMemoryAttributesTableGuid =
    "6B9FD3F7-16DF-45E8-BD39-B94A66541A5D"_guid;
