// Device paths. Only IsDevicePathValid distrusts its input: call it first on a path from outside.
#pragma once

#include <Protocol/DevicePath.h>
#include <Support/PoolPtr.h>
#include <Support/PoolString.h>

using PoolDevicePath = PoolPtr<EFI_DEVICE_PATH_PROTOCOL>;

UINT8 DevicePathType(const void* Node);
UINT8 DevicePathSubType(const void* Node);
UINTN GetDevicePathNodeLength(const void* Node);
EFI_DEVICE_PATH_PROTOCOL* GetNextDevicePathNode(const void* Node);

// The end of an instance or of the whole path; the end of the whole path.
bool IsEndTypeDevicePathNode(const void* Node);
bool IsDevicePathEnd(const void* Node);

void WriteEndDevicePathNode(void* Node);
UINT16 WriteDevicePathNodeLength(void* Node, UINTN Length);

// Whether the nodes and their end lie within MaxSize bytes (0: no limit) and file names are
// terminated.
bool IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN MaxSize);

// The device path that a variable holds, as an owned copy that IsDevicePathValid accepted: every
// node's length lies within the variable's data, and an end node ends it.
//
// EFI_COMPROMISED_DATA  The variable's bytes are not such a path.
// Otherwise GetVariable's status when the variable cannot be read.
EFI_STATUS ReadDevicePathVariable(const CHAR16* Name, const EFI_GUID& Guid, PoolDevicePath& Path);
// The same, null when the variable is absent, unreadable or not a path.
PoolDevicePath ReadDevicePathVariable(const CHAR16* Name, const EFI_GUID& Guid);

// nullptr unless the node names a file of a firmware volume.
const EFI_GUID* GetFvFileNameGuid(const EFI_DEVICE_PATH_PROTOCOL* FvDevicePathNode);

// The nodes before the end of the whole path: for (const auto* Node : DevicePathNodes{Path})
class DevicePathNodes {
 public:
  explicit DevicePathNodes(const EFI_DEVICE_PATH_PROTOCOL* Path) : mNode(Path) {}

  DevicePathNodes begin() const { return *this; }
  std::nullptr_t end() const { return nullptr; }
  const EFI_DEVICE_PATH_PROTOCOL* operator*() const { return mNode; }
  void operator++() { mNode = GetNextDevicePathNode(mNode); }
  bool operator==(std::nullptr_t) const { return mNode == nullptr || IsDevicePathEnd(mNode); }

 private:
  const EFI_DEVICE_PATH_PROTOCOL* mNode;
};

// Through the device-path utilities protocol, which must exist when the image starts.
UINTN UtilGetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
PoolDevicePath UtilDuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);
PoolDevicePath UtilAppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL* First,
                                    const EFI_DEVICE_PATH_PROTOCOL* Second);
PoolDevicePath UtilAppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                        const EFI_DEVICE_PATH_PROTOCOL* Node);
PoolDevicePath UtilAppendDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                            const EFI_DEVICE_PATH_PROTOCOL* Instance);
PoolDevicePath UtilGetNextDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                             UINTN* Size);

// The path of Device (optional) followed by a node that holds FileName.
PoolDevicePath BuildFileDevicePath(EFI_HANDLE Device, const CHAR16* FileName);

// nullptr when the handle has none.
EFI_DEVICE_PATH_PROTOCOL* GetHandleDevicePath(EFI_HANDLE Handle);

// Null while the device-path-to-text protocol is absent.
PoolString DevicePathAsText(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, bool DisplayOnly,
                            bool AllowShortcuts);
