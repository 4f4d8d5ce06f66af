// The configuration table through which DXE images find the HOB list.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kHobListGuid = "7739F24C-93D7-11D4-9A3A-0090273FC14D"_guid;
