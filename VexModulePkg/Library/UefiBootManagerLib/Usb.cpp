// USB devices: their descriptions, and the short forms that name a device by class or serial
// number.
#include <Library/MemoryLib.h>
#include <Protocol/UsbIo.h>

#include "Internal.h"

namespace {

constexpr UINT16 kAnyId = 0xFFFF;
constexpr UINT8 kAnyClass = 0xFF;

PoolString ReadString(EFI_USB_IO_PROTOCOL& Usb, UINT16 Language, UINT8 Index, bool& WasRead) {
  CHAR16* Text = nullptr;
  if (EFI_ERROR(Usb.UsbGetStringDescriptor(&Usb, Language, Index, &Text)) || Text == nullptr) {
    return {};
  }
  WasRead = true;
  return PoolString::Adopt(Text);
}

bool Fits(UINT16 Wanted, UINT16 Actual) { return Wanted == kAnyId || Wanted == Actual; }
bool FitsClass(UINT8 Wanted, UINT8 Actual) { return Wanted == kAnyClass || Wanted == Actual; }

bool MatchesClass(EFI_USB_IO_PROTOCOL& Usb, const EFI_USB_DEVICE_DESCRIPTOR& Device,
                  const USB_CLASS_DEVICE_PATH& Node) {
  if (!Fits(Node.VendorId, Device.IdVendor) || !Fits(Node.ProductId, Device.IdProduct)) {
    return false;
  }
  UINT8 Class = Device.DeviceClass;
  UINT8 SubClass = Device.DeviceSubClass;
  UINT8 Protocol = Device.DeviceProtocol;
  // A device of class 0 leaves its class to each interface.
  if (Class == 0) {
    EFI_USB_INTERFACE_DESCRIPTOR Interface{};
    if (EFI_ERROR(Usb.UsbGetInterfaceDescriptor(&Usb, &Interface))) return false;
    Class = Interface.InterfaceClass;
    SubClass = Interface.InterfaceSubClass;
    Protocol = Interface.InterfaceProtocol;
  }
  return FitsClass(Node.DeviceClass, Class) && FitsClass(Node.DeviceSubClass, SubClass) &&
         FitsClass(Node.DeviceProtocol, Protocol);
}

// The node's serial number must end the device's, in one of its languages.
bool MatchesWwid(EFI_USB_IO_PROTOCOL& Usb, const EFI_USB_DEVICE_DESCRIPTOR& Device,
                 const EFI_DEVICE_PATH_PROTOCOL* Header) {
  USB_WWID_DEVICE_PATH Node;
  CopyMem(&Node, Header, sizeof Node);
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  if (Node.VendorId != Device.IdVendor || Node.ProductId != Device.IdProduct ||
      EFI_ERROR(Usb.UsbGetInterfaceDescriptor(&Usb, &Interface)) ||
      Node.InterfaceNumber != Interface.InterfaceNumber || Device.StrSerialNumber == 0) {
    return false;
  }
  const UINTN SerialBytes = GetDevicePathNodeLength(Header) - sizeof Node;
  PoolString Wanted;
  if (EFI_ERROR(Wanted.Reserve(SerialBytes / sizeof(CHAR16)))) return false;
  CopyMem(Wanted.Get(), AtOffset<void>(Header, sizeof Node), SerialBytes & ~UINTN{1});
  Wanted.Get()[SerialBytes / sizeof(CHAR16)] = 0;
  Wanted.Remeasure();

  UINT16* Languages = nullptr;
  UINT16 TableSize = 0;
  if (EFI_ERROR(Usb.UsbGetSupportedLanguages(&Usb, &Languages, &TableSize))) return false;
  for (UINTN Index = 0; Index < TableSize / sizeof(UINT16); ++Index) {
    bool WasRead = false;
    const PoolString Serial = ReadString(Usb, Languages[Index], Device.StrSerialNumber, WasRead);
    if (WasRead && Serial.View().ends_with(Wanted.View())) return true;
  }
  return false;
}

bool MatchesShortForm(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL* Node) {
  EFI_USB_IO_PROTOCOL* Usb = nullptr;
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  if (EFI_ERROR(HandleProtocol(Handle, Usb)) ||
      EFI_ERROR(Usb->UsbGetDeviceDescriptor(Usb, &Device))) {
    return false;
  }
  if (BmFirstNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP)) {
    USB_CLASS_DEVICE_PATH Class;
    CopyMem(&Class, Node, sizeof Class);
    return MatchesClass(*Usb, Device, Class);
  }
  return MatchesWwid(*Usb, Device, Node);
}

}  // namespace

PoolString BmGetUsbDescription(EFI_HANDLE Handle) {
  EFI_USB_IO_PROTOCOL* Usb = nullptr;
  EFI_USB_DEVICE_DESCRIPTOR Device{};
  if (EFI_ERROR(HandleProtocol(Handle, Usb)) ||
      EFI_ERROR(Usb->UsbGetDeviceDescriptor(Usb, &Device))) {
    return {};
  }
  bool AnyRead = false;
  const PoolString Parts[] = {
      ReadString(*Usb, kUsbEnglishLanguage, Device.StrManufacturer, AnyRead),
      ReadString(*Usb, kUsbEnglishLanguage, Device.StrProduct, AnyRead),
      ReadString(*Usb, kUsbEnglishLanguage, Device.StrSerialNumber, AnyRead)};
  if (!AnyRead) return {};
  PoolString Text = Formatted(u"%s %s %s", Parts[0], Parts[1], Parts[2]);
  if (Text) {
    BmEliminateExtraSpaces(Text.Get());
    Text.Remeasure();
  }
  return Text;
}

const EFI_DEVICE_PATH_PROTOCOL* BmFindUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (BmFirstNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
        BmFirstNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP)) {
      return Node;
    }
  }
  return nullptr;
}

PoolVector<EFI_HANDLE> BmFindUsbDevices(const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                        const EFI_DEVICE_PATH_PROTOCOL* UsbNode) {
  const UINTN PrefixSize = ToAddress(UsbNode) - ToAddress(FilePath);
  PoolVector<EFI_HANDLE> Found;
  for (const EFI_HANDLE Handle : BmHandlesWith(EFI_USB_IO_PROTOCOL::kGuid)) {
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
    if (Path == nullptr ||
        UtilGetDevicePathSize(Path) - sizeof(EFI_DEVICE_PATH_PROTOCOL) < PrefixSize ||
        (PrefixSize != 0 && CompareMem(Path, FilePath, PrefixSize) != 0) ||
        !MatchesShortForm(Handle, UsbNode)) {
      continue;
    }
    Found.Append(Handle);
  }
  return Found;
}
