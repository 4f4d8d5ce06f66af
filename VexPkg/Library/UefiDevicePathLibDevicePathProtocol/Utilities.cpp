// Whole paths, through the device-path utilities protocol.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathUtilities.h>

namespace {

using Path = EFI_DEVICE_PATH_PROTOCOL;

EFI_DEVICE_PATH_UTILITIES_PROTOCOL* mDevicePathLibDevicePathUtilities = nullptr;

EFI_STATUS LocateUtilities() {
  mDevicePathLibDevicePathUtilities = LocateProtocolOrNull<EFI_DEVICE_PATH_UTILITIES_PROTOCOL>();
  ASSERT_NOT_NULL(mDevicePathLibDevicePathUtilities);
  return EFI_SUCCESS;
}
LIBRARY_CONSTRUCTOR(Protocols, LocateUtilities);

// A core runs no constructors.
const EFI_DEVICE_PATH_UTILITIES_PROTOCOL& Utilities() {
  if (mDevicePathLibDevicePathUtilities == nullptr) LocateUtilities();
  return *mDevicePathLibDevicePathUtilities;
}

}  // namespace

UINTN UtilGetDevicePathSize(const Path* DevicePath) {
  return Utilities().GetDevicePathSize(DevicePath);
}

PoolDevicePath UtilDuplicateDevicePath(const Path* DevicePath) {
  return PoolDevicePath{Utilities().DuplicateDevicePath(DevicePath)};
}

PoolDevicePath UtilAppendDevicePath(const Path* First, const Path* Second) {
  return PoolDevicePath{Utilities().AppendDevicePath(First, Second)};
}

PoolDevicePath UtilAppendDevicePathNode(const Path* DevicePath, const Path* Node) {
  return PoolDevicePath{Utilities().AppendDeviceNode(DevicePath, Node)};
}

PoolDevicePath UtilAppendDevicePathInstance(const Path* DevicePath, const Path* Instance) {
  return PoolDevicePath{Utilities().AppendDevicePathInstance(DevicePath, Instance)};
}

PoolDevicePath UtilGetNextDevicePathInstance(const Path** DevicePath, UINTN* Size) {
  return PoolDevicePath{Utilities().GetNextDevicePathInstance(DevicePath, Size)};
}

PoolDevicePath BuildFileDevicePath(EFI_HANDLE Device, const CHAR16* FileName) {
  const UINTN NameSize = StrSize(FileName);
  const auto File = PoolDevicePath::Zeroed(NameSize + 2 * sizeof(Path));
  if (!File) return nullptr;
  *File = kNodeHeader<FILEPATH_DEVICE_PATH>;
  WriteDevicePathNodeLength(File.Get(), sizeof(Path) + NameSize);
  CopyMem(&File[1], FileName, NameSize);
  WriteEndDevicePathNode(GetNextDevicePathNode(File.Get()));
  return UtilAppendDevicePath(Device != nullptr ? GetHandleDevicePath(Device) : nullptr,
                              File.Get());
}
