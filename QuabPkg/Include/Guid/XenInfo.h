// What the platform learnt of the Xen hypervisor, for the later phases: a GUID HOB.
#pragma once

#include <Base/Guid.h>

inline constexpr EFI_GUID kXenInfoGuid = "D3B46F3B-D441-1244-9A12-0012273FC14D"_guid;

struct XEN_INFO_HOB_DATA {
  UINT64 HyperPages;  // The hypercall pages.
  UINT16 VersionMajor;
  UINT16 VersionMinor;
  UINT8 Reserved[12];
};
static_assert(sizeof(XEN_INFO_HOB_DATA) == 24);
