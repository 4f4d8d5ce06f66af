// The marker, in the MM database, that an S3 resume has ended and the operating system runs again.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kMmEndOfS3ProtocolGuid = "96F5296D-05F7-4F3C-8467-E456890E0CB5"_guid;
