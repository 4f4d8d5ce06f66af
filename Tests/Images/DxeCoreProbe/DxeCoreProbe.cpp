// A driver for the core's tests, which calls nothing but the boot services: no debug port, so
// that it also runs inside a host test.
//
// With no load options it installs, on its image handle, a protocol named by the file that it was
// loaded from (kProbeProtocolGuid without one), whose interface is the handle. With the options
// kExitWithData it leaves through Exit, from a nested call, with EFI_ABORTED and u"bye".
#include "DxeCoreProbe.h"

#include <Library/DevicePathLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>

namespace {

[[gnu::noinline]] void LeaveWithData(EFI_HANDLE Image) {
  void* Data = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof kProbeExitData, &Data))) return;
  __builtin_memcpy(Data, kProbeExitData, sizeof kProbeExitData);
  gBS->Exit(Image, EFI_ABORTED, sizeof kProbeExitData, static_cast<CHAR16*>(Data));
}

EFI_STATUS Probe(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::kGuid,
                                      reinterpret_cast<void**>(&Loaded)));
  if (Loaded->LoadOptionsSize == sizeof(UINT32) &&
      *static_cast<const UINT32*>(Loaded->LoadOptions) == kExitWithData) {
    LeaveWithData(Image);
    return EFI_DEVICE_ERROR;  // Exit came back.
  }
  const EFI_GUID* Name = &kProbeProtocolGuid;
  if (Loaded->FilePath != nullptr) {
    if (const EFI_GUID* const File = GetFvFileNameGuid(Loaded->FilePath)) Name = File;
  }
  return gBS->InstallProtocolInterface(&Image, Name, EFI_NATIVE_INTERFACE, Image);
}

}  // namespace

UEFI_IMAGE_ENTRY(Probe)
