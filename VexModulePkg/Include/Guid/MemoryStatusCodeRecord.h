// The last status codes of the PEI phase, kept in a GUID HOB for the phases after it: a ring of
// records and the header that says where it stands.
#pragma once

#include <Base/Guid.h>
#include <Pi/StatusCode.h>

inline constexpr EFI_GUID kMemoryStatusCodeRecordGuid = "060CC026-4C0D-4DDA-8F41-595FEF00A502"_guid;

struct MEMORY_STATUS_CODE_PACKET_HEADER {
  UINT16 WrapCount;   // How often the ring was filled.
  UINT16 NextRecord;  // The oldest record once the ring has wrapped.
  UINT32 RecordCapacity;
};
static_assert(sizeof(MEMORY_STATUS_CODE_PACKET_HEADER) == 8);

struct STATUS_CODE_RING_RECORD {
  EFI_STATUS_CODE_TYPE CodeType;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
};
static_assert(sizeof(STATUS_CODE_RING_RECORD) == 12);

inline constexpr UINT32 kStatusCodeRingCapacity = 85;
inline constexpr UINTN kStatusCodeRingAreaSize = 1024;

// The data of the GUID HOB.
struct MEMORY_STATUS_CODE_PACKET {
  MEMORY_STATUS_CODE_PACKET_HEADER Header;
  union {
    STATUS_CODE_RING_RECORD Records[kStatusCodeRingCapacity];
    UINT8 Area[kStatusCodeRingAreaSize];
  };
};
static_assert(sizeof(MEMORY_STATUS_CODE_PACKET) == 1032);
