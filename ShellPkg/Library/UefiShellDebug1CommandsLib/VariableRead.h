// A variable read into pool, as setvar and dmpstore read them: size first, then the data.
#pragma once

#include <Support/PoolPtr.h>
#include <Uefi/SystemTable.h>

struct Debug1Variable {
  PoolPtr<UINT8> Data;
  UINTN Size = 0;
  UINT32 Attributes = 0;
};

// The status of GetVariable; EFI_OUT_OF_RESOURCES when the buffer cannot be had.
EFI_STATUS Debug1ReadVariable(const CHAR16* Name, const EFI_GUID& Guid, Debug1Variable& Variable);

// The -guid text in registry format, exactly 36 characters.
bool Debug1ReadGuid(const CHAR16* Text, EFI_GUID& Guid);
