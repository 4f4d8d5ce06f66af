// PI status codes: the progress and error reports of every phase.
#pragma once

#include <Base/Guid.h>

// The class of a report in the low byte, and for errors a severity in the high byte.
using EFI_STATUS_CODE_TYPE = UINT32;

inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_TYPE_MASK = 0x000000FF;
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 1;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 2;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 3;

inline constexpr EFI_STATUS_CODE_TYPE EFI_STATUS_CODE_SEVERITY_MASK = 0xFF000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNCONTAINED = 0xA0000000;

// Who reports, in the high half, and the operation, in the low half.
using EFI_STATUS_CODE_VALUE = UINT32;

inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_PEI_CORE = 0x03020000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_PEI_MODULE = 0x03030000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_CORE = 0x03040000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SOFTWARE_DXE_BS_DRIVER = 0x03050000;

inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_INIT = 0x0000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_INIT_BEGIN = 0x0002;
inline constexpr EFI_STATUS_CODE_VALUE EFI_SW_PC_INIT_END = 0x0003;

inline constexpr EFI_GUID kStatusCodeSpecificDataGuid = "335984BD-E805-409A-B8F8-D27ECE5FF7A6"_guid;

// Size bytes of extended data follow, in the format that Type names.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);
