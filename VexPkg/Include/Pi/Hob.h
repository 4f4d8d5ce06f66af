// The PI hand-off blocks, in which the PEI phase describes the machine to the phases after it.
#pragma once

#include <Base/Guid.h>
#include <Pi/BootMode.h>
#include <Uefi/Memory.h>

inline constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
inline constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
inline constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
inline constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
inline constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
inline constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
inline constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
inline constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;
inline constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
inline constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

inline constexpr UINTN kHobAlignment = 8;
inline constexpr UINTN kMaxHobLength = 0xFFF8;

// Every HOB begins with this header, and its structure names its HobType as kType.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;  // The next HOB follows after this many bytes.
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

inline constexpr UINT32 EFI_HOB_HANDOFF_TABLE_VERSION = 9;

// The first HOB. The list grows upward into the free memory, pages are taken from its top.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  static constexpr UINT16 kType = EFI_HOB_TYPE_HANDOFF;

  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;  // The address of the end HOB.
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);

// Names that give a memory allocation a meaning.
inline constexpr EFI_GUID kHobMemoryAllocStackGuid = "4ED4BF27-4092-42E9-807D-527B1D00C9BD"_guid;
inline constexpr EFI_GUID kHobMemoryAllocModuleGuid = "F8E21975-0899-4F58-A4BE-5525A9C6D77A"_guid;

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  UINT8 Reserved[4];
};

struct EFI_HOB_MEMORY_ALLOCATION {
  static constexpr UINT16 kType = EFI_HOB_TYPE_MEMORY_ALLOCATION;

  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48);

// A memory allocation named kHobMemoryAllocModuleGuid: a loaded image.
struct EFI_HOB_MEMORY_ALLOCATION_MODULE {
  static constexpr UINT16 kType = EFI_HOB_TYPE_MEMORY_ALLOCATION;

  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER MemoryAllocationHeader;
  EFI_GUID ModuleName;
  EFI_PHYSICAL_ADDRESS EntryPoint;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_MODULE) == 72);

using EFI_RESOURCE_TYPE = UINT32;

inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_SYSTEM_MEMORY = 0;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_MAPPED_IO = 1;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_IO = 2;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_FIRMWARE_DEVICE = 3;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_MAPPED_IO_PORT = 4;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_MEMORY_RESERVED = 5;
inline constexpr EFI_RESOURCE_TYPE EFI_RESOURCE_IO_RESERVED = 6;

using EFI_RESOURCE_ATTRIBUTE_TYPE = UINT32;

inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_PRESENT = 0x0001;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_INITIALIZED = 0x0002;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_TESTED = 0x0004;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED = 0x0080;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED = 0x0100;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED = 0x0200;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE = 0x0400;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE = 0x0800;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE = 0x1000;
inline constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE = 0x2000;

// The sets of resource attributes that drivers test for: memory that is there and holds what was
// written to it, and memory that some access is barred from.
inline constexpr UINT32 kResourceUsable =
    EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED;
inline constexpr UINT32 kResourceProtected = EFI_RESOURCE_ATTRIBUTE_READ_PROTECTED |
                                             EFI_RESOURCE_ATTRIBUTE_WRITE_PROTECTED |
                                             EFI_RESOURCE_ATTRIBUTE_EXECUTION_PROTECTED;

struct EFI_HOB_RESOURCE_DESCRIPTOR {
  static constexpr UINT16 kType = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;

  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);

// The data follows.
struct EFI_HOB_GUID_TYPE {
  static constexpr UINT16 kType = EFI_HOB_TYPE_GUID_EXTENSION;

  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

struct EFI_HOB_FIRMWARE_VOLUME {
  static constexpr UINT16 kType = EFI_HOB_TYPE_FV;

  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24);

// A volume that came out of the file FileName.
struct EFI_HOB_FIRMWARE_VOLUME2 {
  static constexpr UINT16 kType = EFI_HOB_TYPE_FV2;

  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME2) == 56);

struct EFI_HOB_FIRMWARE_VOLUME3 {
  static constexpr UINT16 kType = EFI_HOB_TYPE_FV3;

  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT32 AuthenticationStatus;
  BOOLEAN ExtractedFv;
  EFI_GUID FvName;
  EFI_GUID FileName;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME3) == 64);

// The widths of the two address spaces, in bits.
struct EFI_HOB_CPU {
  static constexpr UINT16 kType = EFI_HOB_TYPE_CPU;

  EFI_HOB_GENERIC_HEADER Header;
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};
static_assert(sizeof(EFI_HOB_CPU) == 16);

// The allocated bytes follow.
struct EFI_HOB_MEMORY_POOL {
  static constexpr UINT16 kType = EFI_HOB_TYPE_MEMORY_POOL;

  EFI_HOB_GENERIC_HEADER Header;
};
