// The PI marker, in the MM database, that code from outside the platform may run from now on.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kMmEndOfDxeProtocolGuid = "24E70042-D5C5-4260-8C39-0AD3AA32E93D"_guid;
