// Connecting the drivers of device paths, of USB short forms, and of everything.
#include <Library/MemoryLib.h>
#include <Pi/DxeServices.h>
#include <Protocol/PciIo.h>

#include "Internal.h"

namespace {

constexpr UINT32 kPciClassCodeOffset = 0x09;
constexpr UINT8 kPciClassSerialBus = 0x0C;
constexpr UINT8 kPciSubClassUsb = 0x03;

EFI_TPL CurrentTpl() {
  const EFI_TPL Tpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(Tpl);
  return Tpl;
}

bool IsUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  return BmFirstNodeIs(Path, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
         BmFirstNodeIs(Path, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
}

// Whether the dispatcher started new drivers.
bool DispatchMore() { return gDS != nullptr && !EFI_ERROR(gDS->Dispatch()); }

}  // namespace

bool BmIsSameDevicePath(const EFI_DEVICE_PATH_PROTOCOL* First,
                        const EFI_DEVICE_PATH_PROTOCOL* Second) {
  if (First == nullptr || Second == nullptr) return First == Second;
  const UINTN Size = UtilGetDevicePathSize(First);
  return Size == UtilGetDevicePathSize(Second) && CompareMem(First, Second, Size) == 0;
}

bool BmFirstNodeIs(const EFI_DEVICE_PATH_PROTOCOL* Path, UINT8 Type, UINT8 SubType) {
  return Path != nullptr && DevicePathType(Path) == Type && DevicePathSubType(Path) == SubType;
}

EFI_STATUS BmLocate(const EFI_GUID& Protocol, const EFI_DEVICE_PATH_PROTOCOL* Path,
                    EFI_HANDLE& Handle, const EFI_DEVICE_PATH_PROTOCOL** Remaining) {
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = Path;
  Handle = nullptr;
  const EFI_STATUS Status = gBS->LocateDevicePath(&Protocol, &Cursor, &Handle);
  if (Remaining != nullptr) *Remaining = Cursor;
  return Status;
}

PoolVector<EFI_HANDLE> BmHandlesWith(const EFI_GUID& Protocol) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &Protocol, nullptr, &Count, &Handles))) {
    return {};
  }
  return PoolVector<EFI_HANDLE>::Adopt(Handles, Count);
}

PoolVector<EFI_HANDLE> BmAllHandles() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    return {};
  }
  return PoolVector<EFI_HANDLE>::Adopt(Handles, Count);
}

// The text is made only for the log: without the debug port there is none to make.
void BmDebugPrintDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (!IsDebugPortPresent()) return;
  const PoolString Text = DevicePathAsText(DevicePath, false, false);
  WriteDebugMessage(DEBUG_INFO, "%s", Text);
}

// Every pass locates from the whole path: what remains after a pass names no handle by itself.
EFI_STATUS BmConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                               EFI_HANDLE* MatchingHandle) {
  if (DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_TPL Tpl = CurrentTpl();
  EFI_HANDLE Previous = nullptr;
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
    RETURN_IF_ERROR(BmLocate(EFI_DEVICE_PATH_PROTOCOL::kGuid, DevicePath, Handle, &Remaining));
    if (Handle == Previous) {
      // No driver took the path further: a driver that is dispatched later may.
      if (Tpl != TPL_APPLICATION) return EFI_NOT_FOUND;
      RETURN_IF_ERROR(gDS != nullptr ? gDS->Dispatch() : EFI_NOT_FOUND);
    }
    Previous = Handle;
    EFI_STATUS Status = gBS->ConnectController(Handle, nullptr, Remaining, false);
    if (Status == EFI_NOT_FOUND) Status = EFI_SUCCESS;
    if (MatchingHandle != nullptr) *MatchingHandle = Handle;
    RETURN_IF_ERROR(Status);
    if (IsDevicePathEnd(Remaining)) return Status;
  }
}

EFI_STATUS BmConnectUsbShortFormDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (!IsUsbShortForm(DevicePath)) return EFI_INVALID_PARAMETER;
  bool Connected = false;
  for (const EFI_HANDLE Handle : BmHandlesWith(EFI_PCI_IO_PROTOCOL::kGuid)) {
    EFI_PCI_IO_PROTOCOL* PciIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, PciIo))) continue;
    UINT8 ClassCode[3] = {};  // Programming interface, sub-class, base class.
    if (EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, kPciClassCodeOffset, 3, ClassCode)) ||
        ClassCode[2] != kPciClassSerialBus || ClassCode[1] != kPciSubClassUsb) {
      continue;
    }
    if (!EFI_ERROR(gBS->ConnectController(Handle, nullptr, DevicePath, false))) Connected = true;
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

void BmConnectEverything() {
  BmConnectAllConsoles();
  do {
    for (const EFI_HANDLE Handle : BmAllHandles()) {
      gBS->ConnectController(Handle, nullptr, nullptr, true);
    }
  } while (DispatchMore());
  BmConnectAllConsoles();
}
