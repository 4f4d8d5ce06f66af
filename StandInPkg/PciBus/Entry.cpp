// The PCI driver: the root bridge in the windows that the platform's PEI module chose, and the bus
// behind it.
#include <Library/ImageEntry.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Settings.h>

#include "PciBus.h"
#include "RootBridge.h"

namespace {

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  // Under Xen the hypervisor has placed the BARs already; there is nothing to do.
  if (PcdGet(PcdPciBusEnumerationDisabled)) return EFI_UNSUPPORTED;
  const PciWindows Windows{
      .Io = {PcdGet(PcdPciIoWindowBase), PcdGet(PcdPciIoWindowSize)},
      .Memory32 = {PcdGet(PcdPci32WindowBase), PcdGet(PcdPci32WindowSize)},
      .Memory64 = {PcdGet(PcdPci64Base), PcdGet(PcdPci64Size)},
  };
  auto Bridge = MakePool<RootBridge>(Windows);
  if (!Bridge) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Bridge->Install());
  const EFI_HANDLE Handle = Bridge.Release()->Handle();
  RETURN_IF_ERROR(InstallDeviceDriver<PciBus>(Image));
  // The functions exist from now on; their drivers connect as the boot manager asks.
  return gBS->ConnectController(Handle, nullptr, nullptr, false);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
