// The bus driver: the functions behind a root bridge, each a child with the PCI I/O protocol.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Protocol/PciRootBridgeIo.h>

#include "PciDevice.h"

class PciBus : public ManagedDevice {
 public:
  using Consumed = EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;
  static constexpr const CHAR16* kDriverName = u"PCI Bus Driver";
  static constexpr const CHAR16* kControllerName = u"PCI Root Bridge";

  static bool Supports(Consumed&) { return true; }

  // Enumerates the bridge's bus in the windows that its Configuration describes.
  EFI_STATUS Start(Consumed& Bridge, const EFI_DEVICE_PATH_PROTOCOL* Remaining);

 private:
  PoolVector<PoolPtr<PciDevice>> mDevices;
};
