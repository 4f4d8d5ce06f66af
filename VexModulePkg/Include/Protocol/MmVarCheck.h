// Rules for writing variables. They are laid down before the end of DXE and apply from then on.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

inline constexpr UINT16 VAR_CHECK_PROPERTY_REVISION = 1;
inline constexpr UINT16 VAR_CHECK_PROPERTY_READ_ONLY = 0x1;

struct VAR_CHECK_PROPERTY {
  UINT16 Revision;  // A property of another revision counts as absent.
  UINT16 Property;
  UINT32 Attributes;  // Required of every write, append bit aside; 0 allows any.
  UINTN MinSize;
  UINTN MaxSize;
};
static_assert(sizeof(VAR_CHECK_PROPERTY) == 24);

struct VARIABLE_ENTRY_PROPERTY {
  const EFI_GUID* Guid;
  const CHAR16* Name;
  VAR_CHECK_PROPERTY Property;
};

// Sees every write, without its authentication descriptor. An error refuses the write.
using VAR_CHECK_HANDLER = EFI_STATUS(EFIAPI*)(const CHAR16* Name, const EFI_GUID* Guid,
                                              UINT32 Attributes, UINTN DataSize, const void* Data);

struct MM_VAR_CHECK_PROTOCOL {
  static constexpr EFI_GUID kGuid = "B0D8F3C1-B7DE-4C11-BC89-2FB562C8C411"_guid;

  // EFI_ACCESS_DENIED  After the end of DXE.
  // EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* RegisterSetVariableCheckHandler)(VAR_CHECK_HANDLER Handler);
  EFI_STATUS(EFIAPI* VariablePropertySet)(const CHAR16* Name, const EFI_GUID* Guid,
                                          const VAR_CHECK_PROPERTY* Property);

  // EFI_INVALID_PARAMETER, EFI_NOT_FOUND
  EFI_STATUS(EFIAPI* VariablePropertyGet)(const CHAR16* Name, const EFI_GUID* Guid,
                                          VAR_CHECK_PROPERTY* Property);
};
