// The PEI services table, PPI descriptors, and the record with which SEC enters the foundation.
#pragma once

#include <Base/Status.h>
#include <Pi/FirmwareFile.h>
#include <Pi/FirmwareVolume.h>
#include <Pi/Hob.h>
#include <Pi/StatusCode.h>
#include <Uefi/RuntimeServices.h>

struct EFI_PEI_SERVICES;
struct EFI_PEI_CPU_IO_PPI;
struct EFI_PEI_PCI_CFG2_PPI;

// In the foundation's own file systems, the addresses of the volume's and the file's header.
using EFI_PEI_FV_HANDLE = void*;
using EFI_PEI_FILE_HANDLE = void*;

using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES** PeiServices);

inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x10;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x20;  // Runs at once.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x40;  // Runs between modules.
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x60;
inline constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// The flags of a list's last or only descriptor.
inline constexpr UINTN kLastPpi =
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
inline constexpr UINTN kLastCallbackNotify =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
inline constexpr UINTN kLastDispatchNotify =
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

// The foundation keeps the address of a descriptor, never a copy: it must outlive the phase.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  const void* Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24);

struct EFI_PEI_NOTIFY_DESCRIPTOR;
using EFI_PEIM_NOTIFY_ENTRY_POINT =
    EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                        const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, void* Ppi);

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24);

struct EFI_FV_FILE_INFO {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  void* Buffer;
  UINT32 BufferSize;
};
static_assert(sizeof(EFI_FV_FILE_INFO) == 40);

struct EFI_FV_FILE_INFO2 {
  EFI_GUID FileName;
  EFI_FV_FILETYPE FileType;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  void* Buffer;
  UINT32 BufferSize;
  UINT32 AuthenticationStatus;
};
static_assert(sizeof(EFI_FV_FILE_INFO2) == 40);

struct EFI_FV_INFO {
  EFI_FVB_ATTRIBUTES_2 FvAttributes;
  EFI_GUID FvFormat;
  EFI_GUID FvName;
  void* FvStart;
  UINT64 FvSize;
};
static_assert(sizeof(EFI_FV_INFO) == 56);

inline constexpr UINT64 PEI_SERVICES_SIGNATURE = MakeSignature("PEI SERV");
inline constexpr UINT32 PEI_SERVICES_REVISION = 1 << 16 | 70;

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Installs the whole list and runs its callbacks, or with EFI_INVALID_PARAMETER none of it.
  EFI_STATUS(EFIAPI* InstallPpi)(const EFI_PEI_SERVICES** PeiServices,
                                 const EFI_PEI_PPI_DESCRIPTOR* PpiList);

  // EFI_NOT_FOUND  OldPpi is not the very descriptor that was installed.
  EFI_STATUS(EFIAPI* ReInstallPpi)(const EFI_PEI_SERVICES** PeiServices,
                                   const EFI_PEI_PPI_DESCRIPTOR* OldPpi,
                                   const EFI_PEI_PPI_DESCRIPTOR* NewPpi);

  // Instances count from 0 in the order of installation. Either output may be nullptr.
  EFI_STATUS(EFIAPI* LocatePpi)(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                                UINTN Instance, const EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor,
                                void** Ppi);

  // A notification also runs for the PPIs that are installed already.
  EFI_STATUS(EFIAPI* NotifyPpi)(const EFI_PEI_SERVICES** PeiServices,
                                const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);

  EFI_STATUS(EFIAPI* GetBootMode)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE* BootMode);
  EFI_STATUS(EFIAPI* SetBootMode)(const EFI_PEI_SERVICES** PeiServices, EFI_BOOT_MODE BootMode);

  // The list, and with it the pool, moves once: when permanent memory is installed.
  EFI_STATUS(EFIAPI* GetHobList)(const EFI_PEI_SERVICES** PeiServices, void** HobList);

  // Fills in the generic header only.
  // EFI_INVALID_PARAMETER  Length is above kMaxHobLength.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* CreateHob)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length,
                                void** Hob);

  EFI_STATUS(EFIAPI* FfsFindNextVolume)(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                        EFI_PEI_FV_HANDLE* VolumeHandle);

  // The next file after *FileHandle, or the first when that is nullptr.
  EFI_STATUS(EFIAPI* FfsFindNextFile)(const EFI_PEI_SERVICES** PeiServices,
                                      EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle,
                                      EFI_PEI_FILE_HANDLE* FileHandle);

  EFI_STATUS(EFIAPI* FfsFindSectionData)(const EFI_PEI_SERVICES** PeiServices,
                                         EFI_SECTION_TYPE SectionType,
                                         EFI_PEI_FILE_HANDLE FileHandle, void** SectionData);

  // Once a boot. The foundation moves into the memory after the calling module returns.
  EFI_STATUS(EFIAPI* InstallPeiMemory)(const EFI_PEI_SERVICES** PeiServices,
                                       EFI_PHYSICAL_ADDRESS MemoryBegin, UINT64 MemoryLength);

  // EFI_INVALID_PARAMETER  Memory of this type cannot be allocated.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* AllocatePages)(const EFI_PEI_SERVICES** PeiServices,
                                    EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                    EFI_PHYSICAL_ADDRESS* Memory);

  // Pool is never freed. EFI_OUT_OF_RESOURCES when Size does not fit in one HOB.
  EFI_STATUS(EFIAPI* AllocatePool)(const EFI_PEI_SERVICES** PeiServices, UINTN Size, void** Buffer);

  void(EFIAPI* CopyMem)(void* Destination, const void* Source, UINTN Length);
  void(EFIAPI* SetMem)(void* Buffer, UINTN Size, UINT8 Value);

  // EFI_NOT_AVAILABLE_YET until the status-code PPI is installed.
  EFI_STATUS(EFIAPI* ReportStatusCode)(const EFI_PEI_SERVICES** PeiServices,
                                       EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                       UINT32 Instance, const EFI_GUID* CallerId,
                                       const EFI_STATUS_CODE_DATA* Data);

  // EFI_NOT_AVAILABLE_YET until a reset PPI is installed.
  EFI_STATUS(EFIAPI* ResetSystem)(const EFI_PEI_SERVICES** PeiServices);

  // Placeholders, which a platform module may overwrite.
  const EFI_PEI_CPU_IO_PPI* CpuIo;
  const EFI_PEI_PCI_CFG2_PPI* PciCfg;

  EFI_STATUS(EFIAPI* FfsFindFileByName)(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                        EFI_PEI_FILE_HANDLE* FileHandle);
  EFI_STATUS(EFIAPI* FfsGetFileInfo)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo);
  EFI_STATUS(EFIAPI* FfsGetVolumeInfo)(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO* VolumeInfo);

  // Asks for the running module to be called again from permanent memory.
  // EFI_ALREADY_STARTED  It asked before: this is the second call.
  // EFI_NOT_FOUND        FileHandle is not the running module.
  EFI_STATUS(EFIAPI* RegisterForShadow)(EFI_PEI_FILE_HANDLE FileHandle);

  EFI_STATUS(EFIAPI* FindSectionData3)(const EFI_PEI_SERVICES** PeiServices,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                       EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                       UINT32* AuthenticationStatus);
  EFI_STATUS(EFIAPI* FfsGetFileInfo2)(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo);

  // Returns only when nothing can reset the machine.
  void(EFIAPI* ResetSystem2)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                             const void* ResetData);

  // EFI_INVALID_PARAMETER  The range is empty, unaligned or wraps.
  // EFI_NOT_FOUND          No single allocation covers it.
  EFI_STATUS(EFIAPI* FreePages)(const EFI_PEI_SERVICES** PeiServices, EFI_PHYSICAL_ADDRESS Memory,
                                UINTN Pages);
};
static_assert(sizeof(EFI_PEI_SERVICES) == 248);

// SEC fills the stack with this, so that the foundation can tell how much of it was used.
inline constexpr UINT32 kUnusedStackPattern = 0x5AA55AA5;

// Temporary RAM holds the PEI heap (PeiTemporaryRam), the stack, and whatever else SEC keeps there.
struct EFI_SEC_PEI_HAND_OFF {
  UINT16 DataSize;
  void* BootFirmwareVolumeBase;
  UINTN BootFirmwareVolumeSize;
  void* TemporaryRamBase;
  UINTN TemporaryRamSize;
  void* PeiTemporaryRamBase;
  UINTN PeiTemporaryRamSize;
  void* StackBase;
  UINTN StackSize;
};
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) == 72);

// PpiList may mix both kinds of descriptor, or be nullptr. Does not return.
using EFI_PEI_CORE_ENTRY_POINT = void(EFIAPI*)(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                               const EFI_PEI_PPI_DESCRIPTOR* PpiList);
