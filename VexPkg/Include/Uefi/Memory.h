// Memory types, memory attributes and the descriptors of the UEFI memory map.
#pragma once

#include <Base/Address.h>

enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType,
};

// Types from here up belong to the platform's maker and to operating systems.
inline constexpr UINT32 kFirstOemMemoryType = 0x70000000;

enum EFI_ALLOCATE_TYPE : UINT32 {
  AllocateAnyPages,
  AllocateMaxAddress,  // The last byte lies at or below the given address.
  AllocateAddress,
  MaxAllocateType,
};

inline constexpr UINT64 EFI_MEMORY_UC = Bit(0);
inline constexpr UINT64 EFI_MEMORY_WC = Bit(1);
inline constexpr UINT64 EFI_MEMORY_WT = Bit(2);
inline constexpr UINT64 EFI_MEMORY_WB = Bit(3);
inline constexpr UINT64 EFI_MEMORY_UCE = Bit(4);
inline constexpr UINT64 EFI_MEMORY_WP = Bit(12);
inline constexpr UINT64 EFI_MEMORY_RP = Bit(13);
inline constexpr UINT64 EFI_MEMORY_XP = Bit(14);
inline constexpr UINT64 EFI_MEMORY_NV = Bit(15);
inline constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = Bit(16);
inline constexpr UINT64 EFI_MEMORY_RO = Bit(17);
inline constexpr UINT64 EFI_MEMORY_SP = Bit(18);
inline constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = Bit(19);
inline constexpr UINT64 EFI_MEMORY_RUNTIME = Bit(63);

inline constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// In a map, descriptors lie DescriptorSize bytes apart, which may be more than this structure.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;  // An EFI_MEMORY_TYPE.
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
