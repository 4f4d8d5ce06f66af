// The PI vector hand-off PPI: the interrupt vectors in which SEC has left handlers of its own.
#pragma once

#include <Base/Guid.h>

inline constexpr UINT32 EFI_VECTOR_HANDOFF_DO_NOT_HOOK = 0;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_HOOK_BEFORE = 1;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_HOOK_AFTER = 2;
inline constexpr UINT32 EFI_VECTOR_HANDOFF_LAST_ENTRY = 0x80000000;

struct EFI_VECTOR_HANDOFF_INFO {
  UINT32 VectorNumber;
  UINT32 Attribute;
  EFI_GUID Owner;
};
static_assert(sizeof(EFI_VECTOR_HANDOFF_INFO) == 24);

struct EFI_PEI_VECTOR_HANDOFF_INFO_PPI {
  static constexpr EFI_GUID kGuid = "3CD652B4-6D33-4DCE-89DB-83DF9766FCCA"_guid;

  const EFI_VECTOR_HANDOFF_INFO* Info;
};
