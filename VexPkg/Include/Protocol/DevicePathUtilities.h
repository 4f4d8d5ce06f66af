// The UEFI device path utilities protocol. Every path that it returns is the caller's to free; null
// means a malformed argument or no memory.
#pragma once

#include <Protocol/DevicePath.h>

struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL {
  static constexpr EFI_GUID kGuid = "0379BE4E-D706-437D-B037-EDB82FB772A4"_guid;

  // With the end node; 0 for a missing or malformed path.
  UINTN(EFIAPI* GetDevicePathSize)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* DuplicateDevicePath)(
      const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

  // In these two a missing argument counts as an empty path.
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* AppendDevicePath)(const EFI_DEVICE_PATH_PROTOCOL* First,
                                                      const EFI_DEVICE_PATH_PROTOCOL* Second);
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* AppendDeviceNode)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                      const EFI_DEVICE_PATH_PROTOCOL* DeviceNode);

  // DevicePath may be missing, Instance may not.
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* AppendDevicePathInstance)(
      const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const EFI_DEVICE_PATH_PROTOCOL* Instance);

  // Copies the instance at *DevicePath as a path of its own, and moves *DevicePath to the next
  // instance, or to null after the last. InstanceSize is optional.
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* GetNextDevicePathInstance)(
      const EFI_DEVICE_PATH_PROTOCOL** DevicePath, UINTN* InstanceSize);

  BOOLEAN(EFIAPI* IsDevicePathMultiInstance)(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

  // A single node, zero behind its header.
  EFI_DEVICE_PATH_PROTOCOL*(EFIAPI* CreateDeviceNode)(UINT8 NodeType, UINT8 NodeSubType,
                                                      UINT16 NodeLength);
};
