// The PI marker, in the MM database, that SMRAM is about to be locked.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kMmReadyToLockProtocolGuid = "47B7FA8C-F4BD-4AF6-8200-333086F0D2C8"_guid;
