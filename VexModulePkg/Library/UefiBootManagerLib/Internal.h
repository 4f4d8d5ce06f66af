// What the parts of the boot manager library share.
#pragma once

#include <Guid/GlobalVariable.h>
#include <Library/BootManagerLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolVector.h>

// "Boot0001": the longest, PlatformRecoveryFFFF, fills the buffer.
struct OptionName {
  OptionName(LOAD_OPTION_TYPE Type, UINTN Number);
  const CHAR16* CStr() const { return Text; }
  CHAR16 Text[21];
};

// The order of a type, empty when it is missing or unreadable.
PoolVector<UINT16> BmReadOrder(LOAD_OPTION_TYPE Type);

// Whether two device paths are byte-equal, their sizes first.
bool BmIsSameDevicePath(const EFI_DEVICE_PATH_PROTOCOL* First,
                        const EFI_DEVICE_PATH_PROTOCOL* Second);

// Whether the first node of Path is of that type and sub-type.
bool BmFirstNodeIs(const EFI_DEVICE_PATH_PROTOCOL* Path, UINT8 Type, UINT8 SubType);

// LocateDevicePath without changing the caller's path pointer. Remaining receives the rest.
EFI_STATUS BmLocate(const EFI_GUID& Protocol, const EFI_DEVICE_PATH_PROTOCOL* Path,
                    EFI_HANDLE& Handle, const EFI_DEVICE_PATH_PROTOCOL** Remaining = nullptr);

// Handles carrying the protocol, in the database's order; empty when there are none.
PoolVector<EFI_HANDLE> BmHandlesWith(const EFI_GUID& Protocol);
PoolVector<EFI_HANDLE> BmAllHandles();

// Prints the path's text at information level.
void BmDebugPrintDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// The RAM disk behind a load-file path, cut after its node; null when there is none.
PoolDevicePath BmGetRamDiskDevicePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath);
void BmDestroyRamDisk(const EFI_DEVICE_PATH_PROTOCOL* RamDiskDevicePath);

// USB: a device's description, and the devices that a class or WWID node of FilePath names.
PoolString BmGetUsbDescription(EFI_HANDLE Handle);
const EFI_DEVICE_PATH_PROTOCOL* BmFindUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL* Path);
PoolVector<EFI_HANDLE> BmFindUsbDevices(const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                        const EFI_DEVICE_PATH_PROTOCOL* UsbNode);

// Puts DevicePath at the front of the cache of at most 12 instances.
void BmPrependCachedDevicePath(PoolDevicePath& Cache, const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// The step of booting that keeps the memory-type information.
void BmSetMemoryTypeInformationVariable(UINT32 OptionCategory);
