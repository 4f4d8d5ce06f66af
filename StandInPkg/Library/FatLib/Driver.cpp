// The simple file system protocol on a block device.
#include <bit>

#include <Library/DeviceDriverLib.h>
#include <Library/FatLib.h>
#include <Support/TplGuard.h>

#include "File.h"

namespace Fat {
namespace {

class MountedDevice : public ManagedDevice {
 public:
  using Consumed = EFI_BLOCK_IO_PROTOCOL;
  static constexpr const CHAR16* kDriverName = u"FAT Driver";
  static constexpr const CHAR16* kControllerName = u"FAT Volume";

  static bool Supports(Consumed& Device) {
    const EFI_BLOCK_IO_MEDIA& Media = *Device.Media;
    return Media.MediaPresent && std::has_single_bit(Media.BlockSize) &&
           Media.BlockSize <= Disk::kLineSize;
  }

  EFI_STATUS Start(Consumed& Device, const EFI_DEVICE_PATH_PROTOCOL*) {
    mFiles = MakePool<FileSystem>(Device).Release();
    if (!mFiles) return EFI_OUT_OF_RESOURCES;
    Offer(mProtocol);
    return mFiles->Mount();
  }

  ~MountedDevice() {
    if (mFiles) mFiles->Unmount();
  }

 private:
  EFI_STATUS OpenVolume(EFI_FILE_PROTOCOL** Root) {
    if (Root == nullptr) return EFI_INVALID_PARAMETER;
    const TplGuard Lock{TPL_CALLBACK};
    RETURN_IF_ERROR(mFiles->Storage().Storage().CheckMedium());
    return File::NewHandle(*mFiles, mFiles->Root(), true, Root);
  }

  Shared<FileSystem> mFiles;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL mProtocol{
      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION,
      Forward<&MountedDevice::mProtocol, &MountedDevice::OpenVolume>};
};

}  // namespace
}  // namespace Fat

EFI_STATUS InstallFatDriver(EFI_HANDLE Image) {
  return InstallDeviceDriver<Fat::MountedDevice>(Image);
}
