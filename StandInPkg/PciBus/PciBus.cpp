#include "PciBus.h"

#include <Library/DebugLib.h>

#include "RootBridge.h"

EFI_STATUS PciBus::Start(Consumed& Bridge, const EFI_DEVICE_PATH_PROTOCOL*) {
  PoolVector<PciFunction> Functions;
  UINT8 LastBus = 0;
  RETURN_IF_ERROR(EnumeratePciBus(0, RootBridge::WindowsOf(Bridge), Functions, LastBus));
  RootBridge::SetLastBus(Bridge, LastBus);
  for (const PciFunction& Function : Functions) {
    WriteDebugMessage(DEBUG_INFO, "PCI %02x:%02x.%x %04x:%04x class %06x\n", Function.Bus,
                      Function.Device, Function.Function, Function.VendorId, Function.DeviceId,
                      Function.ClassCode);
    // Functions behind bridges are reached through the root bridge only: no driver binds them.
    if (Function.Bus != 0) continue;
    RETURN_IF_ERROR(mDevices.Append(MakePool<PciDevice>(Function)));
    if (!mDevices.back()) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(
        AddChild(mDevices.back()->Child, u"PCI Device", {&mDevices.back()->Node.Header}));
  }
  return EFI_SUCCESS;
}
