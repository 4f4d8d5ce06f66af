// Consistent map names: a media prefix, the controller's index and the device's address below it.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/ShellMapLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

namespace {

// Turns a device path into a map name such as "HD0a0b:", which follows from the hardware and not
// from the order of the handles. ConsistMappingBuildTable reduces the path of each storage device
// to its controller part and sorts the distinct results; a controller's position there is the
// number after the prefix. ConsistMappingGetName looks up the device's controller in that table,
// then passes every node of the path to a serializer. The serializers share one NameBuilder, which
// collects the address and the media type. The table must be built first, and a rebuilt one can
// number the controllers differently.
enum class MediaType : UINT32 { Unknown = 0, Floppy = 1, HardDisk = 2, CdRom = 3 };
// Indexed by the value of MediaType, so both must keep the same order. "F" is left for a device
// whose media no node could tell.
constexpr const CHAR16* kMediaPrefixes[] = {u"F", u"FP", u"HD", u"CD"};

// The SAS address node, a messaging vendor node with this GUID.
constexpr EFI_GUID kSasDevicePathGuid = "D487DDB4-008B-11D9-AFDC-001083FFCA4D"_guid;
#pragma pack(push, 1)
struct SAS_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_VENDOR_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
#pragma pack(pop)
// The fields add up to 4 + 16 + 4 + 8 + 8 + 2 + 2 = 44 bytes. Without the packing, 8-byte
// alignment would round the size up to 48, and a node of the right length would look too short.
static_assert(sizeof(SAS_DEVICE_PATH) == 44);

constexpr UINT8 kUsbMassStorageClass = 8;
constexpr UINT8 kUsbScsiSubClass = 6;
constexpr UINT8 kUsbCdSubClass = 2;
constexpr UINT8 kUsbUfiSubClass = 4;
constexpr UINT8 kUsbSff8070SubClass = 5;

// The EISA numbers of the ACPI nodes that name no controller: keyboards, serial and parallel
// ports and floppy controllers.
constexpr UINT16 kNonHardwareAcpiIds[] = {0x0301, 0x0401, 0x0501, 0x0604};

// A name being built. Numbers and texts are written alternately in letters and in digits, so that
// two neighbouring numbers stay apart without a separator.
class NameBuilder {
 public:
  // The first number comes out in letters, the next in digits, and so on. SCSI target 0, unit 0
  // and partition 1 give "a", "0" and "b", which on hard-disk controller 0 makes "HD0a0b:".
  EFI_STATUS AppendNumber(UINT64 Value) {
    EFI_STATUS Status = EFI_SUCCESS;
    if (mDigital) {
      Status = mAddress.AppendFormat(u"%ld", Value);
    } else {
      Status = AppendLetters(Value);
    }
    if (!EFI_ERROR(Status)) mDigital = !mDigital;
    return Status;
  }

  // Each hexadecimal digit of Text is mapped; other characters (a GUID's dashes) are skipped.
  EFI_STATUS AppendText(std::u16string_view Text) {
    for (const CHAR16 Character : Text) RETURN_IF_ERROR(AppendMapped(Character));
    // The style changes once for the whole text, not for each character, so a text counts as one
    // field just as a number does.
    mDigital = !mDigital;
    return EFI_SUCCESS;
  }

  // Two digits are written for each byte, leading zero included, so addresses of the same length
  // always give texts of the same length.
  EFI_STATUS AppendHexBytes(std::span<const UINT8> Bytes) {
    PoolString Text;
    for (const UINT8 Byte : Bytes) RETURN_IF_ERROR(Text.AppendFormat(u"%02x", Byte));
    return AppendText(Text);
  }

  // Shared by all serializers of one path, so the order of the nodes matters: hard-drive and USB
  // nodes set it only while it is Unknown, whereas floppy and CD-ROM nodes overwrite it.
  MediaType Media = MediaType::Unknown;

  PoolString Finish(UINTN ControllerIndex) const {
    PoolString Name = Formatted(u"%s%d%s:", kMediaPrefixes[static_cast<UINT32>(Media)],
                                ControllerIndex, mAddress.CStr());
    return Name;
  }

 private:
  // Letters run from "a" for 0 to "y" for 24; 25 needs two places and becomes "ba".
  static constexpr UINT64 kLetterBase = 25;

  EFI_STATUS AppendLetters(UINT64 Value) {
    // A 64-bit value takes at most 14 places in base 25, which leaves room for the terminator.
    CHAR16 Letters[16] = {};
    // The last element stays zero as the terminator, and the letters are filled in from the right
    // because the lowest place is computed first.
    UINTN Start = std::size(Letters) - 1;
    // The body runs once even for 0, which therefore gives "a" and not an empty field.
    do {
      Letters[--Start] = static_cast<CHAR16>(u'a' + Value % kLetterBase);
      Value /= kLetterBase;
    } while (Value != 0);
    return mAddress.Append(&Letters[Start]);
  }

  EFI_STATUS AppendMapped(CHAR16 Character) {
    const bool IsDecimal = Character >= u'0' && Character <= u'9';
    const bool IsHexLetter =
        (Character >= u'a' && Character <= u'f') || (Character >= u'A' && Character <= u'F');
    // Setting bit 0x20 folds "A" to "F" onto the small letters, so both cases give 10 to 15. For
    // other characters the value is meaningless, and the next line drops them before it is used.
    const UINTN Value = IsDecimal ? Character - u'0' : (Character | 0x20) - u'a' + 10;
    if (!IsDecimal && !IsHexLetter) return EFI_SUCCESS;
    // In the letter style the sixteen digits become "a" to "p", so "1a" is written as "bk". In the
    // digit style the same text becomes "1610".
    if (!mDigital) return mAddress.Append(static_cast<CHAR16>(u'a' + Value));
    // "1" would read as the start of 10 to 15, which stand for "a" to "f".
    if (Value == 1) return mAddress.Append(u"16");
    return Value < 10 ? mAddress.Append(Character) : mAddress.AppendFormat(u"%d", Value);
  }

  PoolString mAddress;
  bool mDigital = false;
};

using Serializer = EFI_STATUS (*)(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                                  const EFI_DEVICE_PATH_PROTOCOL* Whole);

// A node too short for its kind adds nothing.
template <typename Node, typename Act>
EFI_STATUS WithNode(const EFI_DEVICE_PATH_PROTOCOL& Header, Act&& Serialize) {
  const Node* const Typed = NodeAs<Node>(&Header);
  return Typed != nullptr ? Serialize(*Typed) : EFI_SUCCESS;
}

// Gives SerializerOf something to return for a kind without a rule, so its caller can call the
// result unchecked. Such a node also leaves the letter or digit style as it was.
EFI_STATUS SerialNothing(const EFI_DEVICE_PATH_PROTOCOL&, NameBuilder&,
                         const EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_SUCCESS;
}

EFI_STATUS SerialAcpi(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                      const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<ACPI_HID_DEVICE_PATH>(Node, [&](const ACPI_HID_DEVICE_PATH& Acpi) {
    // Other ACPI nodes, such as a PCI root bridge, add nothing here; they count through the
    // controller's index instead.
    if (Acpi.HID != kFloppyHid) return EFI_SUCCESS;
    Name.Media = MediaType::Floppy;
    return Name.AppendNumber(Acpi.UID);
  });
}

EFI_STATUS SerialAtapi(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                       const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<ATAPI_DEVICE_PATH>(Node, [&](const ATAPI_DEVICE_PATH& Atapi) {
    // Channel and drive are folded into one number from 0 to 3: the slave on the secondary channel
    // is 1 * 2 + 1 = 3.
    return Name.AppendNumber(UINT64{Atapi.PrimarySecondary} * 2 + Atapi.SlaveMaster);
  });
}

EFI_STATUS SerialScsi(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                      const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<SCSI_DEVICE_PATH>(Node, [&](const SCSI_DEVICE_PATH& Scsi) {
    RETURN_IF_ERROR(Name.AppendNumber(Scsi.Pun));
    return Name.AppendNumber(Scsi.Lun);
  });
}

EFI_STATUS SerialFibre(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                       const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<FIBRECHANNEL_DEVICE_PATH>(Node, [&](const FIBRECHANNEL_DEVICE_PATH& Fibre) {
    RETURN_IF_ERROR(Name.AppendNumber(Fibre.WWN));
    return Name.AppendNumber(Fibre.Lun);
  });
}

EFI_STATUS Serial1394(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                      const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<F1394_DEVICE_PATH>(Node, [&](const F1394_DEVICE_PATH& F1394) {
    // The number goes through its hexadecimal text and not through AppendNumber, so it is mapped
    // digit by digit.
    const PoolString Text = Formatted(u"%lx", UINT64{F1394.Guid});
    return Text ? Name.AppendText(Text) : EFI_OUT_OF_RESOURCES;
  });
}

// The interface's class decides the media of a USB mass-storage device. A device whose USB I/O
// cannot be reached gets no name at all.
EFI_STATUS SerialUsb(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                     const EFI_DEVICE_PATH_PROTOCOL* Whole) {
  const USB_DEVICE_PATH* const Usb = NodeAs<USB_DEVICE_PATH>(&Node);
  if (Usb == nullptr) return EFI_SUCCESS;
  RETURN_IF_ERROR(Name.AppendNumber(Usb->ParentPortNumber));
  RETURN_IF_ERROR(Name.AppendNumber(Usb->InterfaceNumber));
  // LocateDevicePath moves the pointer it is given on to the part of the path it did not match, so
  // it works on a copy. It finds the closest handle along the path that carries USB I/O.
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = Whole;
  EFI_HANDLE Device = nullptr;
  RETURN_IF_ERROR(gBS->LocateDevicePath(&EFI_USB_IO_PROTOCOL::kGuid, &Remaining, &Device));
  EFI_USB_IO_PROTOCOL* UsbIo = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Device, UsbIo));
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  RETURN_IF_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface));
  // The port and interface numbers are already in the address at this point, so a device of
  // another class still keeps them. Media that an earlier node decided is not changed.
  if (Interface.InterfaceClass != kUsbMassStorageClass || Name.Media != MediaType::Unknown) {
    return EFI_SUCCESS;
  }
  switch (Interface.InterfaceSubClass) {
    case kUsbScsiSubClass:
      Name.Media = MediaType::HardDisk;
      break;
    case kUsbUfiSubClass:
    case kUsbSff8070SubClass:
      Name.Media = MediaType::Floppy;
      break;
    case kUsbCdSubClass:
      Name.Media = MediaType::CdRom;
      break;
    // An unlisted subclass leaves the media open, so that a hard-drive or CD-ROM node further down
    // the path can still decide it.
    default:
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SerialI2O(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                     const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<I2O_DEVICE_PATH>(
      Node, [&](const I2O_DEVICE_PATH& I2O) { return Name.AppendNumber(I2O.Tid); });
}

// Ethernet and IEEE 802 addresses are 6 bytes; other kinds use the whole field.
EFI_STATUS SerialMac(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                     const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<MAC_ADDR_DEVICE_PATH>(Node, [&](const MAC_ADDR_DEVICE_PATH& Mac) {
    constexpr UINTN kEthernetLength = 6;
    // The span below needs memory that outlives the call, so it points to this local copy and not
    // into the packed node.
    const EFI_MAC_ADDRESS Address = Mac.MacAddress;
    const UINTN Length = Mac.IfType <= 1 ? kEthernetLength : sizeof Address.Addr;
    return Name.AppendHexBytes({Address.Addr, Length});
  });
}

EFI_STATUS SerialIpv4(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                      const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<IPv4_DEVICE_PATH>(Node, [&](const IPv4_DEVICE_PATH& Ip) {
    const EFI_IPv4_ADDRESS Local = Ip.LocalIpAddress;
    const EFI_IPv4_ADDRESS Remote = Ip.RemoteIpAddress;
    RETURN_IF_ERROR(Name.AppendHexBytes(Local.Addr));
    RETURN_IF_ERROR(Name.AppendNumber(Ip.LocalPort));
    RETURN_IF_ERROR(Name.AppendHexBytes(Remote.Addr));
    return Name.AppendNumber(Ip.RemotePort);
  });
}

EFI_STATUS SerialIpv6(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                      const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<IPv6_DEVICE_PATH>(Node, [&](const IPv6_DEVICE_PATH& Ip) {
    const EFI_IPv6_ADDRESS Local = Ip.LocalIpAddress;
    const EFI_IPv6_ADDRESS Remote = Ip.RemoteIpAddress;
    RETURN_IF_ERROR(Name.AppendHexBytes(Local.Addr));
    RETURN_IF_ERROR(Name.AppendNumber(Ip.LocalPort));
    RETURN_IF_ERROR(Name.AppendHexBytes(Remote.Addr));
    return Name.AppendNumber(Ip.RemotePort);
  });
}

EFI_STATUS SerialInfiniBand(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                            const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<INFINIBAND_DEVICE_PATH>(Node, [&](const INFINIBAND_DEVICE_PATH& Ib) {
    UINT8 PortGid[sizeof Ib.PortGid];
    __builtin_memcpy(PortGid, Ib.PortGid, sizeof PortGid);
    RETURN_IF_ERROR(Name.AppendHexBytes(PortGid));
    RETURN_IF_ERROR(Name.AppendNumber(Ib.ServiceId));
    RETURN_IF_ERROR(Name.AppendNumber(Ib.TargetPortId));
    return Name.AppendNumber(Ib.DeviceId);
  });
}

EFI_STATUS SerialUart(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                      const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<UART_DEVICE_PATH>(Node, [&](const UART_DEVICE_PATH& Uart) {
    RETURN_IF_ERROR(Name.AppendNumber(Uart.BaudRate));
    RETURN_IF_ERROR(Name.AppendNumber(Uart.DataBits));
    RETURN_IF_ERROR(Name.AppendNumber(Uart.Parity));
    return Name.AppendNumber(Uart.StopBits);
  });
}

// Only SAS nodes say more than their GUID.
EFI_STATUS SerialVendor(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                        const EFI_DEVICE_PATH_PROTOCOL*) {
  // Messaging and media vendor nodes both come here through the rule table. The two differ in
  // type, so the node is tried as each of them to get at its GUID.
  const auto* const Vendor = NodeAs<MESSAGING_VENDOR_DEVICE_PATH>(&Node);
  const auto* const MediaVendor = NodeAs<MEDIA_VENDOR_DEVICE_PATH>(&Node);
  if (Vendor == nullptr && MediaVendor == nullptr) return EFI_SUCCESS;
  const EFI_GUID Guid = Vendor != nullptr ? Vendor->Guid : MediaVendor->Guid;
  const PoolString Text = Formatted(u"%g", &Guid);
  if (!Text) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Name.AppendText(Text));
  // The fields behind the GUID have a known layout for SAS alone; for any other vendor the GUID is
  // the whole contribution.
  if (Guid != kSasDevicePathGuid) return EFI_SUCCESS;
  return WithNode<SAS_DEVICE_PATH>(Node, [&](const SAS_DEVICE_PATH& Sas) {
    RETURN_IF_ERROR(Name.AppendNumber(Sas.SasAddress));
    RETURN_IF_ERROR(Name.AppendNumber(Sas.Lun));
    RETURN_IF_ERROR(Name.AppendNumber(Sas.DeviceTopology));
    return Name.AppendNumber(Sas.RelativeTargetPort);
  });
}

EFI_STATUS SerialLogicalUnit(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                             const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(
      Node,
      [&](const DEVICE_LOGICAL_UNIT_DEVICE_PATH& Unit) { return Name.AppendNumber(Unit.Lun); });
}

EFI_STATUS SerialSata(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                      const EFI_DEVICE_PATH_PROTOCOL*) {
  // Port 0 without a multiplier (0xFFFF), unit 0 and then partition 1 give "a", "65535", "a" and
  // "1", so the name is "HD0a65535a1:" on controller 0.
  return WithNode<SATA_DEVICE_PATH>(Node, [&](const SATA_DEVICE_PATH& Sata) {
    RETURN_IF_ERROR(Name.AppendNumber(Sata.HBAPortNumber));
    RETURN_IF_ERROR(Name.AppendNumber(Sata.PortMultiplierPortNumber));
    return Name.AppendNumber(Sata.Lun);
  });
}

EFI_STATUS SerialHardDrive(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                           const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<HARDDRIVE_DEVICE_PATH>(Node, [&](const HARDDRIVE_DEVICE_PATH& Partition) {
    // A partition on a USB floppy keeps the "FP" that the USB node chose earlier in the path.
    if (Name.Media == MediaType::Unknown) Name.Media = MediaType::HardDisk;
    return Name.AppendNumber(Partition.PartitionNumber);
  });
}

EFI_STATUS SerialCdRom(const EFI_DEVICE_PATH_PROTOCOL& Node, NameBuilder& Name,
                       const EFI_DEVICE_PATH_PROTOCOL*) {
  return WithNode<CDROM_DEVICE_PATH>(Node, [&](const CDROM_DEVICE_PATH& Cd) {
    // Overrides what earlier nodes decided: a CD-ROM boot entry on a device taken for a hard disk
    // is still named "CD".
    Name.Media = MediaType::CdRom;
    return Name.AppendNumber(Cd.BootEntry);
  });
}

struct SerialRule {
  UINT8 Type;
  UINT8 SubType;
  Serializer Serialize;
};
// No pair of type and subtype occurs twice, so the order of the rules does not affect the result.
constexpr SerialRule kSerialRules[] = {
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, SerialAtapi},
    {ACPI_DEVICE_PATH, ACPI_DP, SerialAcpi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, SerialScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, SerialFibre},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, Serial1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, SerialUsb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, SerialI2O},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, SerialMac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, SerialIpv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, SerialIpv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, SerialInfiniBand},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, SerialUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, SerialVendor},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, SerialLogicalUnit},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, SerialSata},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, SerialHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, SerialCdRom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, SerialVendor},
};

// PCI nodes, iSCSI nodes and every kind without a rule add nothing to the address.
Serializer SerializerOf(const EFI_DEVICE_PATH_PROTOCOL& Node) {
  for (const SerialRule& Rule : kSerialRules) {
    if (Rule.Type == Node.Type && Rule.SubType == Node.SubType) return Rule.Serialize;
  }
  return SerialNothing;
}

// Decides which nodes identify the controller. Hardware nodes, PCI among them, always do; ACPI
// nodes do unless their EISA number is in the excluded list.
bool IsHardwareNode(const EFI_DEVICE_PATH_PROTOCOL& Node) {
  if (Node.Type == HARDWARE_DEVICE_PATH) return true;
  if (Node.Type != ACPI_DEVICE_PATH) return false;
  const auto* const Acpi = NodeAs<ACPI_HID_DEVICE_PATH>(&Node);
  UINT32 Hid = 0;
  if (Acpi != nullptr) {
    Hid = Acpi->HID;
  } else if (GetDevicePathNodeLength(&Node) >= sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof Hid) {
    // An ACPI node that does not fit the plain HID layout still has its HID right after the 4-byte
    // header. It is copied bytewise because nodes need not be aligned. If even that is missing,
    // Hid stays 0, which is not excluded, and the node counts as hardware.
    __builtin_memcpy(&Hid, reinterpret_cast<const UINT8*>(&Node) + 4, sizeof Hid);
  }
  // The product number is the upper half of the HID: PNP0A03 is stored as 0x0A0341D0 and gives
  // 0x0A03, which is not excluded.
  const UINT16 EisaNumber = static_cast<UINT16>(Hid >> 16);
  return std::find(std::begin(kNonHardwareAcpiIds), std::end(kNonHardwareAcpiIds), EisaNumber) ==
         std::end(kNonHardwareAcpiIds);
}

// The comparison takes pointers to path pointers, as a sort callback does, hence the addresses of
// the parameters. Searching and sorting thus agree on when two paths are equal.
bool SameText(const EFI_DEVICE_PATH_PROTOCOL* First, const EFI_DEVICE_PATH_PROTOCOL* Second) {
  return CompareDevicePathsAsText(&First, &Second) == 0;
}

}  // namespace

// Keeps the hardware nodes and marks the skipped ones that lie before a later hardware node. Nodes
// after the last hardware node leave no trace, so a disk and its partitions reduce to the same
// controller path. The result is null when memory runs out.
PoolPtr<EFI_DEVICE_PATH_PROTOCOL> ConsistMappingHardwarePath(
    const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  constexpr EFI_DEVICE_PATH_PROTOCOL kEndInstance{END_DEVICE_PATH_TYPE,
                                                  END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                                  {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
  PoolDevicePath Hardware = UtilDuplicateDevicePath(&kEndDevicePathNode);
  UINTN Skipped = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* const Node : DevicePathNodes{DevicePath}) {
    if (!Hardware) return nullptr;
    if (!IsHardwareNode(*Node)) {
      ++Skipped;
      continue;
    }
    // Skipped counts from the start of the path and is not reset. For hardware, other, hardware,
    // other, hardware, the second hardware node gets one marker in front of it and the third gets
    // two.
    for (UINTN Count = 0; Count < Skipped && Hardware; ++Count) {
      Hardware = UtilAppendDevicePathNode(Hardware.Get(), &kEndInstance);
    }
    if (Hardware) Hardware = UtilAppendDevicePathNode(Hardware.Get(), Node);
  }
  return Hardware;
}

EFI_STATUS ConsistMappingBuildTable(ConsistMappingTable& Table) {
  Table.Clear();
  for (const EFI_HANDLE Handle : HandleParsingLocateHandles(&EFI_DEVICE_PATH_PROTOCOL::kGuid)) {
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
    if (Path == nullptr) continue;
    // Serves only to probe for the protocols; the pointer itself is not used.
    void* Interface = nullptr;
    const bool IsStorage =
        !EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &Interface)) ||
        !EFI_ERROR(
            gBS->HandleProtocol(Handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Interface));
    if (!IsStorage) continue;
    PoolDevicePath Hardware = ConsistMappingHardwarePath(Path);
    if (!Hardware) return EFI_OUT_OF_RESOURCES;
    // The disk and each of its partitions arrive as separate handles with the same controller
    // path, and one entry must stand for them all, or the index would count devices.
    const bool Known = std::any_of(Table.begin(), Table.end(), [&](const PoolDevicePath& Entry) {
      return SameText(Entry.Get(), Hardware.Get());
    });
    if (!Known) RETURN_IF_ERROR(Table.Append(std::move(Hardware)));
  }
  // PoolPtr holds one pointer, so the table sorts as an array of device-path pointers.
  static_assert(sizeof(PoolDevicePath) == sizeof(EFI_DEVICE_PATH_PROTOCOL*));
  if (!Table.empty()) {
    // Sorting makes the index independent of the order in which the firmware returned the handles.
    // The elements are moved as raw pointers, so each path keeps exactly one owner.
    QuickSortBuffer(Table.data(), Table.size(), sizeof(PoolDevicePath), CompareDevicePathsAsText);
  }
  return EFI_SUCCESS;
}

// Gives an empty string when memory runs out, when the controller is not in Table, or when a
// serializer fails; a partly built name is never returned.
PoolString ConsistMappingGetName(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                 const ConsistMappingTable& Table) {
  const PoolDevicePath Hardware = ConsistMappingHardwarePath(DevicePath);
  if (!Hardware) return {};
  UINTN Index = 0;
  while (Index < Table.size() && !SameText(Table[Index].Get(), Hardware.Get())) ++Index;
  if (Index == Table.size()) return {};
  NameBuilder Name;
  // Runs over the whole path from the root down, including the controller's nodes, so the fields
  // stand in the order of the path.
  for (const EFI_DEVICE_PATH_PROTOCOL* const Node : DevicePathNodes{DevicePath}) {
    if (EFI_ERROR(SerializerOf(*Node)(*Node, Name, DevicePath))) return {};
  }
  return Name.Finish(Index);
}
