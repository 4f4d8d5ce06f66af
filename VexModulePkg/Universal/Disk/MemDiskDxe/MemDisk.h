// The RAM disk driver: ranges of memory as block devices, described to the operating system in
// the NFIT when they lie in reserved memory.
#pragma once

#include <Protocol/BlockIo2.h>
#include <Protocol/RamDisk.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>

// The driver's own file: its SSDT section, and the record of its setup page on its image handle.
inline constexpr EFI_GUID kMemDiskDriverGuid = "28A03FF4-12B3-4305-A417-BB1A4F94081E"_guid;

struct RAM_DISK_INSTANCE {
  static constexpr UINT64 kSignature = MakeSignature("RDSK");

  UINT64 Signature = kSignature;
  EFI_HANDLE Handle = nullptr;
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_BLOCK_IO2_PROTOCOL BlockIo2{};
  EFI_BLOCK_IO_MEDIA Media{};
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DevicePath;
  UINT64 Base = 0;
  UINT64 Size = 0;
  EFI_GUID DiskType{};
  UINT16 DiskInstance = 0;
  bool OwnsMemory = false;  // Pool of the setup page, freed with the disk.
  bool PublishedInNfit = false;
  UINT16 ListQuestionId = 0;
  bool MarkedForRemoval = false;
  LIST_NODE Link{};
};

// In the order of registration.
extern List<&RAM_DISK_INSTANCE::Link> mRamDiskList;

// The largest power of two up to 512 that divides Size.
UINT32 RamDiskBlockSize(UINT64 Size);

EFI_STATUS EFIAPI RamDiskRegister(UINT64 RamDiskBase, UINT64 RamDiskSize,
                                  const EFI_GUID* RamDiskType,
                                  const EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath,
                                  EFI_DEVICE_PATH_PROTOCOL** DevicePath);
EFI_STATUS EFIAPI RamDiskUnregister(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// Uninstalls the disk's protocols, unlinks it and frees it, with its memory if it owns that. A disk
// published in the NFIT is taken out of it first when its memory goes.
// The failures of UninstallMultipleProtocolInterfaces, and then nothing has changed.
EFI_STATUS RamDiskRemove(RAM_DISK_INSTANCE& Disk, bool KeepNfitEntry);

// The ACPI side. RamDiskAcpiCheck finds the protocols once, at ready to boot; until then, and
// when either is missing, nothing is published.
void EFIAPI RamDiskAcpiCheck(EFI_EVENT Event, void* Context);
bool RamDiskCanPublish();
// EFI_NOT_FOUND  The disk is not in reserved memory, or no SSDT could be published with a new
//                NFIT.
EFI_STATUS RamDiskPublishNfit(RAM_DISK_INSTANCE& Disk);
void RamDiskUnpublishNfit(RAM_DISK_INSTANCE& Disk);
// Forgets the protocols, as at unload.
void RamDiskForgetAcpi();

// The setup page. Its record lies on the image handle, under kMemDiskDriverGuid.
// EFI_OUT_OF_RESOURCES, or the failure of the installation; nothing is left behind.
EFI_STATUS RamDiskSetUpPage(EFI_HANDLE ImageHandle);
void* RamDiskPagePrivate();
void RamDiskRemovePage();

EFI_STATUS MemDiskDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS EFIAPI MemDiskDxeUnload(EFI_HANDLE ImageHandle);
