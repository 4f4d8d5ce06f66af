// The PI DXE services table: the map of the processor's address spaces, and the dispatcher.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>
#include <Uefi/Memory.h>
#include <Uefi/TableHeader.h>

enum EFI_GCD_MEMORY_TYPE : UINT32 {
  EfiGcdMemoryTypeNonExistent,
  EfiGcdMemoryTypeReserved,
  EfiGcdMemoryTypeSystemMemory,
  EfiGcdMemoryTypeMemoryMappedIo,
  EfiGcdMemoryTypePersistent,
  EfiGcdMemoryTypeMoreReliable,
  EfiGcdMemoryTypeMaximum,
};

enum EFI_GCD_IO_TYPE : UINT32 {
  EfiGcdIoTypeNonExistent,
  EfiGcdIoTypeReserved,
  EfiGcdIoTypeIo,
  EfiGcdIoTypeMaximum,
};

enum EFI_GCD_ALLOCATE_TYPE : UINT32 {
  EfiGcdAllocateAnySearchBottomUp,
  EfiGcdAllocateMaxAddressSearchBottomUp,
  EfiGcdAllocateAddress,
  EfiGcdAllocateAnySearchTopDown,
  EfiGcdAllocateMaxAddressSearchTopDown,
  EfiGcdMaxAllocateType,
};

struct EFI_GCD_MEMORY_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  UINT64 Capabilities;  // The EFI_MEMORY_ attributes that the range can take.
  UINT64 Attributes;    // Those that it has.
  EFI_GCD_MEMORY_TYPE GcdMemoryType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};
static_assert(sizeof(EFI_GCD_MEMORY_SPACE_DESCRIPTOR) == 56);

struct EFI_GCD_IO_SPACE_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
  EFI_GCD_IO_TYPE GcdIoType;
  EFI_HANDLE ImageHandle;
  EFI_HANDLE DeviceHandle;
};

inline constexpr UINT64 DXE_SERVICES_SIGNATURE = MakeSignature("DXE_SERV");
inline constexpr UINT32 DXE_SERVICES_REVISION = (1 << 16) | 70;

struct EFI_DXE_SERVICES {
  // Names the table among the system table's configuration tables.
  static constexpr EFI_GUID kGuid = "05AD34BA-6F02-4214-952E-4DA0398E2BB9"_guid;

  EFI_TABLE_HEADER Hdr;

  EFI_STATUS(EFIAPI* AddMemorySpace)(EFI_GCD_MEMORY_TYPE GcdMemoryType,
                                     EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                     UINT64 Capabilities);
  EFI_STATUS(EFIAPI* AllocateMemorySpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                          EFI_GCD_MEMORY_TYPE GcdMemoryType, UINTN Alignment,
                                          UINT64 Length, EFI_PHYSICAL_ADDRESS* BaseAddress,
                                          EFI_HANDLE ImageHandle, EFI_HANDLE DeviceHandle);
  EFI_STATUS(EFIAPI* FreeMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* RemoveMemorySpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* GetMemorySpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                               EFI_GCD_MEMORY_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS(EFIAPI* SetMemorySpaceAttributes)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                               UINT64 Attributes);
  EFI_STATUS(EFIAPI* GetMemorySpaceMap)(UINTN* NumberOfDescriptors,
                                        EFI_GCD_MEMORY_SPACE_DESCRIPTOR** MemorySpaceMap);

  EFI_STATUS(EFIAPI* AddIoSpace)(EFI_GCD_IO_TYPE GcdIoType, EFI_PHYSICAL_ADDRESS BaseAddress,
                                 UINT64 Length);
  EFI_STATUS(EFIAPI* AllocateIoSpace)(EFI_GCD_ALLOCATE_TYPE GcdAllocateType,
                                      EFI_GCD_IO_TYPE GcdIoType, UINTN Alignment, UINT64 Length,
                                      EFI_PHYSICAL_ADDRESS* BaseAddress, EFI_HANDLE ImageHandle,
                                      EFI_HANDLE DeviceHandle);
  EFI_STATUS(EFIAPI* FreeIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* RemoveIoSpace)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length);
  EFI_STATUS(EFIAPI* GetIoSpaceDescriptor)(EFI_PHYSICAL_ADDRESS BaseAddress,
                                           EFI_GCD_IO_SPACE_DESCRIPTOR* Descriptor);
  EFI_STATUS(EFIAPI* GetIoSpaceMap)(UINTN* NumberOfDescriptors,
                                    EFI_GCD_IO_SPACE_DESCRIPTOR** IoSpaceMap);

  // Starts every driver whose dependencies are now met. EFI_NOT_FOUND if there was none.
  EFI_STATUS(EFIAPI* Dispatch)();
  EFI_STATUS(EFIAPI* Schedule)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName);
  EFI_STATUS(EFIAPI* Trust)(EFI_HANDLE FirmwareVolumeHandle, const EFI_GUID* FileName);
  EFI_STATUS(EFIAPI* ProcessFirmwareVolume)(const void* FirmwareVolumeHeader, UINTN Size,
                                            EFI_HANDLE* FirmwareVolumeHandle);
  EFI_STATUS(EFIAPI* SetMemorySpaceCapabilities)(EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                 UINT64 Capabilities);
};
static_assert(sizeof(EFI_DXE_SERVICES) == 168);
