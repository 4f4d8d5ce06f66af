// What the core's tests and their probe driver agree on.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kProbeProtocolGuid = "3C86F2D1-52B8-4F0E-A7C4-9D15E08B6A23"_guid;
inline constexpr UINT32 kExitWithData = 1;
inline constexpr CHAR16 kProbeExitData[] = u"bye";
