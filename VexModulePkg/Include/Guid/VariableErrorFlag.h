// The one-byte variable in which variable services record that a write found no room.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kVarErrorFlagGuid = "04B37FE8-F6AE-480B-BDD5-37D98C5E89AA"_guid;
inline constexpr CHAR16 VAR_ERROR_FLAG_NAME[] = u"VarErrorFlag";

// Errors are ANDed in, so that the byte can change in place on flash.
inline constexpr UINT8 VAR_ERROR_FLAG_NO_ERROR = 0xFF;
inline constexpr UINT8 VAR_ERROR_FLAG_USER_SPACE = 0xFE;
inline constexpr UINT8 VAR_ERROR_FLAG_SYSTEM_SPACE = 0xEF;
