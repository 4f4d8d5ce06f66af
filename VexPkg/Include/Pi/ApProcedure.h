// What the PI multiprocessor services of every phase have in common.
#pragma once

#include <Base/Status.h>

using EFI_AP_PROCEDURE = void(EFIAPI*)(void* Argument);
using EFI_AP_PROCEDURE2 = EFI_STATUS(EFIAPI*)(void* Argument);

// Bits of StatusFlag.
inline constexpr UINT32 PROCESSOR_AS_BSP_BIT = 0x1;
inline constexpr UINT32 PROCESSOR_ENABLED_BIT = 0x2;
inline constexpr UINT32 PROCESSOR_HEALTH_STATUS_BIT = 0x4;

// In the processor number of GetProcessorInfo: fill Location2 too.
inline constexpr UINTN CPU_V2_EXTENDED_TOPOLOGY = 1U << 24;

struct EFI_CPU_PHYSICAL_LOCATION {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
};

struct EFI_CPU_PHYSICAL_LOCATION2 {
  UINT32 Package;
  UINT32 Module;
  UINT32 Tile;
  UINT32 Die;
  UINT32 Core;
  UINT32 Thread;
};

union EXTENDED_PROCESSOR_INFORMATION {
  EFI_CPU_PHYSICAL_LOCATION2 Location2;
};

struct EFI_PROCESSOR_INFORMATION {
  UINT64 ProcessorId;  // The APIC ID.
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
  EXTENDED_PROCESSOR_INFORMATION ExtendedInformation;
};
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 48);
static_assert(offsetof(EFI_PROCESSOR_INFORMATION, ExtendedInformation) == 24);
