// The PI MM system table: the services of the MM foundation.
#pragma once

#include <Pi/ApProcedure.h>
#include <Protocol/MmCpuIo.h>
#include <Uefi/SystemTable.h>

inline constexpr UINT64 MM_MMST_SIGNATURE = MakeSignature("SMST");
inline constexpr UINT32 EFI_MM_SYSTEM_TABLE_REVISION = (1 << 16) | 70;

// The buffer comes from outside MM and is not to be trusted. A handler answers EFI_SUCCESS,
// EFI_INTERRUPT_PENDING or one of the two EFI_WARN_INTERRUPT_SOURCE statuses.
using EFI_MM_HANDLER_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_HANDLE DispatchHandle,
                                                       const void* Context, void* CommBuffer,
                                                       UINTN* CommBufferSize);

using EFI_MM_NOTIFY_FN = EFI_STATUS(EFIAPI*)(const EFI_GUID* Protocol, void* Interface,
                                             EFI_HANDLE Handle);

using EFI_MM_STARTUP_THIS_AP = EFI_STATUS(EFIAPI*)(EFI_AP_PROCEDURE Procedure, UINTN CpuNumber,
                                                   void* ProcArguments);

// What the processor driver tells the foundation on each MMI.
struct EFI_MM_ENTRY_CONTEXT {
  EFI_MM_STARTUP_THIS_AP MmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  void** CpuSaveState;
};
using EFI_MM_ENTRY_POINT = void(EFIAPI*)(const EFI_MM_ENTRY_CONTEXT* MmEntryContext);

struct EFI_MM_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  const CHAR16* MmFirmwareVendor;
  UINT32 MmFirmwareRevision;

  // A null Table removes the entry.
  EFI_STATUS(EFIAPI* MmInstallConfigurationTable)(const EFI_MM_SYSTEM_TABLE* SystemTable,
                                                  const EFI_GUID* Guid, void* Table,
                                                  UINTN TableSize);
  EFI_MM_CPU_IO_PROTOCOL MmIo;

  // SMRAM, as runtime-services code or data.
  EFI_STATUS(EFIAPI* MmAllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
  EFI_STATUS(EFIAPI* MmFreePool)(void* Buffer);
  EFI_STATUS(EFIAPI* MmAllocatePages)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                      UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
  EFI_STATUS(EFIAPI* MmFreePages)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);

  // Copied from the entry context on each MMI.
  EFI_MM_STARTUP_THIS_AP MmStartupThisAp;
  UINTN CurrentlyExecutingCpu;
  UINTN NumberOfCpus;
  UINTN* CpuSaveStateSize;
  void** CpuSaveState;

  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* MmConfigurationTable;

  // A protocol database of its own, with the rules of the boot services'.
  EFI_STATUS(EFIAPI* MmInstallProtocolInterface)(EFI_HANDLE* Handle, const EFI_GUID* Protocol,
                                                 EFI_INTERFACE_TYPE InterfaceType, void* Interface);
  EFI_STATUS(EFIAPI* MmUninstallProtocolInterface)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                                   void* Interface);
  EFI_STATUS(EFIAPI* MmHandleProtocol)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                       void** Interface);
  // A null Function cancels *Registration.
  EFI_STATUS(EFIAPI* MmRegisterProtocolNotify)(const EFI_GUID* Protocol, EFI_MM_NOTIFY_FN Function,
                                               void** Registration);
  EFI_STATUS(EFIAPI* MmLocateHandle)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID* Protocol,
                                     void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer);
  EFI_STATUS(EFIAPI* MmLocateProtocol)(const EFI_GUID* Protocol, void* Registration,
                                       void** Interface);

  // A null HandlerType names the root handlers, which run on every MMI.
  EFI_STATUS(EFIAPI* MmiManage)(const EFI_GUID* HandlerType, const void* Context, void* CommBuffer,
                                UINTN* CommBufferSize);
  EFI_STATUS(EFIAPI* MmiHandlerRegister)(EFI_MM_HANDLER_ENTRY_POINT Handler,
                                         const EFI_GUID* HandlerType, EFI_HANDLE* DispatchHandle);
  EFI_STATUS(EFIAPI* MmiHandlerUnRegister)(EFI_HANDLE DispatchHandle);
};
static_assert(sizeof(EFI_MM_SYSTEM_TABLE) == 240 && offsetof(EFI_MM_SYSTEM_TABLE, MmIo) == 48);
