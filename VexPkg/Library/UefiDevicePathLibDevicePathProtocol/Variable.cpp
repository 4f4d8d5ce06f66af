// Device paths that variables hold: bytes from flash, which any earlier writer may have left.
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>

EFI_STATUS ReadDevicePathVariable(const CHAR16* Name, const EFI_GUID& Guid, PoolDevicePath& Path) {
  Path = nullptr;
  PoolBytes Value;
  RETURN_IF_ERROR(GetVariableAllocated(Name, Guid, Value));
  // IsDevicePathValid takes a size of 0 for no limit.
  if (Value.size() < sizeof(EFI_DEVICE_PATH_PROTOCOL) ||
      !IsDevicePathValid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Value.data()),
                         Value.size())) {
    return EFI_COMPROMISED_DATA;
  }
  Path.Reset(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Value.Release()));
  return EFI_SUCCESS;
}

PoolDevicePath ReadDevicePathVariable(const CHAR16* Name, const EFI_GUID& Guid) {
  PoolDevicePath Path;
  return EFI_ERROR(ReadDevicePathVariable(Name, Guid, Path)) ? nullptr : std::move(Path);
}
