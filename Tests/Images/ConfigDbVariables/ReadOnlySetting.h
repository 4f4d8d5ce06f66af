// The read-only setting that the test flash's table adds, in a number that the platform leaves
// unused.
#pragma once

#include <Library/PcdLib.h>

inline constexpr PcdToken<UINT32> kPcdTestReadOnly{40};
inline constexpr EFI_GUID kTestReadOnlyVendorGuid = "5D3A61C2-0E47-4B8F-9F1A-2C6B7E40D915"_guid;
