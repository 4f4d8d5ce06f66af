// The PI marker, in the DXE database, by which the platform asks for SMRAM to be locked.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kDxeMmReadyToLockProtocolGuid =
    "60FF8964-E906-41D0-AFED-F241E974E08E"_guid;
