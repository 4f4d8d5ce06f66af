// The boot step of the shell's test flash: it starts the shell from the volume that holds it, and
// says in the debug log how the shell ended.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/Bds.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>

namespace {

// The shell's file in the DXE volume: the GUID that the build derives from its name.
constexpr EFI_GUID kShellFile = "D434E4B2-92D6-5AEF-8380-38E026CD64D4"_guid;

EFI_STATUS StartShellIn(EFI_HANDLE Volume) {
  const EFI_DEVICE_PATH_PROTOCOL* const VolumePath = GetHandleDevicePath(Volume);
  if (VolumePath == nullptr) return EFI_NOT_FOUND;
  struct {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
    EFI_DEVICE_PATH_PROTOCOL End;
  } const Node{{kNodeHeader<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>, kShellFile}, kEndDevicePathNode};
  const PoolDevicePath Path =
      UtilAppendDevicePath(VolumePath, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&Node));
  if (!Path) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Image = nullptr;
  RETURN_IF_ERROR(gBS->LoadImage(false, gImageHandle, Path.Get(), nullptr, 0, &Image));
  const EFI_STATUS Status = gBS->StartImage(Image, nullptr, nullptr);
  WriteDebugMessage(DEBUG_INFO, "ShellBoot: the shell returned %r\n", Status);
  return EFI_SUCCESS;
}

void EFIAPI Boot(EFI_BDS_ARCH_PROTOCOL*) {
  for (EFI_HANDLE Volume : LocateHandles(&EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid)) {
    if (!EFI_ERROR(StartShellIn(Volume))) break;
  }
  WriteDebugMessage(DEBUG_INFO, "ShellBoot: done\n");
  for (;;) gBS->Stall(1000000);
}

EFI_BDS_ARCH_PROTOCOL mBds{Boot};

EFI_STATUS ShellBootMain(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  return InstallProtocol(Image, mBds);
}

}  // namespace

UEFI_IMAGE_ENTRY(ShellBootMain)
