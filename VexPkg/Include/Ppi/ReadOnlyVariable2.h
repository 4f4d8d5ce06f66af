// Reads UEFI variables before the variable services exist.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  static constexpr EFI_GUID kGuid = "2AB86EF5-ECB5-4134-B556-3854CA1FE1B4"_guid;

  // Attributes is optional.
  //
  // EFI_BUFFER_TOO_SMALL  *DataSize and *Attributes are set all the same.
  // EFI_NOT_FOUND, EFI_INVALID_PARAMETER
  EFI_STATUS(EFIAPI* GetVariable)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                  const CHAR16* VariableName, const EFI_GUID* VariableGuid,
                                  UINT32* Attributes, UINTN* DataSize, void* Data);

  // Replaces a name and GUID by those of the next variable; the empty name gives the first.
  //
  // EFI_NOT_FOUND  The given variable is the last, or does not exist.
  // EFI_BUFFER_TOO_SMALL, EFI_INVALID_PARAMETER
  EFI_STATUS(EFIAPI* NextVariableName)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                       UINTN* VariableNameSize, CHAR16* VariableName,
                                       EFI_GUID* VariableGuid);
};
