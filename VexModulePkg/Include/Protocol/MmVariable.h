// The UEFI variable services for other MM drivers. Their writes are trusted: read-only properties
// and locks do not stop them.
#pragma once

#include <Uefi/RuntimeServices.h>

struct MM_VARIABLE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "ED32D533-99E6-4209-9CC0-2D72CDD998A7"_guid;

  decltype(EFI_RUNTIME_SERVICES::GetVariable) GetVariable;
  decltype(EFI_RUNTIME_SERVICES::GetNextVariableName) GetNextVariableName;
  decltype(EFI_RUNTIME_SERVICES::SetVariable) SetVariable;
  decltype(EFI_RUNTIME_SERVICES::QueryVariableInfo) QueryVariableInfo;
};
