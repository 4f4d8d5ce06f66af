// The PI markers, without an interface, by which a driver says that it has put its variable
// services into the runtime services table. The DXE core then renews the table's checksum.
#pragma once

#include <Base/Guid.h>

// GetVariable and GetNextVariableName work.
inline constexpr EFI_GUID kVariableArchProtocolGuid = "1E5668E2-8481-11D4-BCF1-0080C73C8881"_guid;
// SetVariable works, for non-volatile variables too.
inline constexpr EFI_GUID kVariableWriteArchProtocolGuid =
    "6441F818-6362-4E44-B570-7DBA31DD2453"_guid;
