// An entry of the PC's address map, as QEMU and Xen hand it over.
#pragma once

#include <Base/Types.h>

inline constexpr UINT32 kE820Ram = 1;

struct [[gnu::packed]] E820_ENTRY {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};
static_assert(sizeof(E820_ENTRY) == 20);
