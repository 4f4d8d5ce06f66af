// Q35 has a window. The setting is read at the start, while an MM image still may.
#include <Library/ImageEntry.h>
#include <Platform/Chipset.h>
#include <Platform/MemoryMap.h>
#include <Settings.h>

static UINT64 mWindow = 0;

static EFI_STATUS FindWindow() {
  if (PcdGet(PcdHostBridgeDeviceId) == kQ35DeviceId) mWindow = kPciExpressWindow.Base;
  return EFI_SUCCESS;
}
LIBRARY_CONSTRUCTOR(Pci, FindWindow);

UINT64 GetPciExpressWindow() { return mWindow; }
