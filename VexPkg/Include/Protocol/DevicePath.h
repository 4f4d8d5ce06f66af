// The UEFI device path protocol: a chain of nodes that says where a device or a file is.
//
// Nodes lie at any byte address. Each structure names its own kType and kSubType; the fields that
// follow a structure in a node of variable length are described beside it.
#pragma once

#include <Base/Guid.h>
#include <Uefi/NetworkAddress.h>

struct EFI_DEVICE_PATH_PROTOCOL {
  static constexpr EFI_GUID kGuid = "09576E91-6D3F-11D2-8E39-00A0C969723B"_guid;

  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // Little-endian, this header included.
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);

inline constexpr UINT8 HARDWARE_DEVICE_PATH = 0x01;
inline constexpr UINT8 HW_PCI_DP = 0x01;
inline constexpr UINT8 HW_PCCARD_DP = 0x02;
inline constexpr UINT8 HW_MEMMAP_DP = 0x03;
inline constexpr UINT8 HW_VENDOR_DP = 0x04;
inline constexpr UINT8 HW_CONTROLLER_DP = 0x05;

inline constexpr UINT8 ACPI_DEVICE_PATH = 0x02;
inline constexpr UINT8 ACPI_DP = 0x01;
inline constexpr UINT8 ACPI_EXTENDED_DP = 0x02;
inline constexpr UINT8 ACPI_ADR_DP = 0x03;

inline constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
inline constexpr UINT8 MSG_ATAPI_DP = 0x01;
inline constexpr UINT8 MSG_SCSI_DP = 0x02;
inline constexpr UINT8 MSG_FIBRECHANNEL_DP = 0x03;
inline constexpr UINT8 MSG_1394_DP = 0x04;
inline constexpr UINT8 MSG_USB_DP = 0x05;
inline constexpr UINT8 MSG_I2O_DP = 0x06;
inline constexpr UINT8 MSG_INFINIBAND_DP = 0x09;
inline constexpr UINT8 MSG_VENDOR_DP = 0x0A;
inline constexpr UINT8 MSG_MAC_ADDR_DP = 0x0B;
inline constexpr UINT8 MSG_IPv4_DP = 0x0C;
inline constexpr UINT8 MSG_IPv6_DP = 0x0D;
inline constexpr UINT8 MSG_UART_DP = 0x0E;
inline constexpr UINT8 MSG_USB_CLASS_DP = 0x0F;
inline constexpr UINT8 MSG_USB_WWID_DP = 0x10;
inline constexpr UINT8 MSG_DEVICE_LOGICAL_UNIT_DP = 0x11;
inline constexpr UINT8 MSG_SATA_DP = 0x12;
inline constexpr UINT8 MSG_ISCSI_DP = 0x13;
inline constexpr UINT8 MSG_VLAN_DP = 0x14;
inline constexpr UINT8 MSG_NVME_NAMESPACE_DP = 0x17;
inline constexpr UINT8 MSG_URI_DP = 0x18;
inline constexpr UINT8 MSG_UFS_DP = 0x19;
inline constexpr UINT8 MSG_SD_DP = 0x1A;
inline constexpr UINT8 MSG_EMMC_DP = 0x1D;
inline constexpr UINT8 MSG_DNS_DP = 0x1F;

inline constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
inline constexpr UINT8 MEDIA_HARDDRIVE_DP = 0x01;
inline constexpr UINT8 MEDIA_CDROM_DP = 0x02;
inline constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
inline constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
inline constexpr UINT8 MEDIA_PROTOCOL_DP = 0x05;
inline constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;
inline constexpr UINT8 MEDIA_PIWG_FW_VOL_DP = 0x07;
inline constexpr UINT8 MEDIA_RELATIVE_OFFSET_RANGE_DP = 0x08;
inline constexpr UINT8 MEDIA_RAM_DISK_DP = 0x09;

inline constexpr UINT8 BBS_DEVICE_PATH = 0x05;
inline constexpr UINT8 BBS_BBS_DP = 0x01;

inline constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
inline constexpr UINT8 END_INSTANCE_DEVICE_PATH_SUBTYPE = 0x01;
inline constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

inline constexpr EFI_DEVICE_PATH_PROTOCOL kEndDevicePathNode{
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};

// The header of a node of fixed length:
//
//   PCI_DEVICE_PATH Node{.Header = kNodeHeader<PCI_DEVICE_PATH>, .Function = 0, .Device = 2};
template <typename Node>
inline constexpr EFI_DEVICE_PATH_PROTOCOL kNodeHeader{
    Node::kType, Node::kSubType, {sizeof(Node), 0}};

// The node as a Node, or null if it is of another kind or too short to be one.
template <typename Node>
const Node* NodeAs(const EFI_DEVICE_PATH_PROTOCOL* Header) {
  const bool Matches = Header->Type == Node::kType && Header->SubType == Node::kSubType &&
                       (Header->Length[1] != 0 || Header->Length[0] >= sizeof(Node));
  return Matches ? reinterpret_cast<const Node*>(Header) : nullptr;
}
template <typename Node>
Node* NodeAs(EFI_DEVICE_PATH_PROTOCOL* Header) {
  return const_cast<Node*>(NodeAs<Node>(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Header)));
}

// The compressed EISA form of the ACPI identifier "PNPxxxx".
inline constexpr UINT32 PNP_EISA_ID_CONST = 0x41D0;
constexpr UINT32 EisaPnpId(UINT16 Product) { return (UINT32{Product} << 16) | PNP_EISA_ID_CONST; }
inline constexpr UINT32 kPciRootHid = EisaPnpId(0x0A03);
inline constexpr UINT32 kPcieRootHid = EisaPnpId(0x0A08);
inline constexpr UINT32 kSerialPortHid = EisaPnpId(0x0501);
inline constexpr UINT32 kFloppyHid = EisaPnpId(0x0604);

// HARDDRIVE_DEVICE_PATH's MBRType and SignatureType.
inline constexpr UINT8 MBR_TYPE_PCAT = 0x01;
inline constexpr UINT8 MBR_TYPE_EFI_PARTITION_TABLE_HEADER = 0x02;
inline constexpr UINT8 NO_DISK_SIGNATURE = 0x00;
inline constexpr UINT8 SIGNATURE_TYPE_MBR = 0x01;
inline constexpr UINT8 SIGNATURE_TYPE_GUID = 0x02;

// BBS_BBS_DEVICE_PATH's DeviceType.
inline constexpr UINT16 BBS_TYPE_FLOPPY = 0x01;
inline constexpr UINT16 BBS_TYPE_HARDDRIVE = 0x02;
inline constexpr UINT16 BBS_TYPE_CDROM = 0x03;
inline constexpr UINT16 BBS_TYPE_PCMCIA = 0x04;
inline constexpr UINT16 BBS_TYPE_USB = 0x05;
inline constexpr UINT16 BBS_TYPE_EMBEDDED_NETWORK = 0x06;
inline constexpr UINT16 BBS_TYPE_BEV = 0x80;
inline constexpr UINT16 BBS_TYPE_UNKNOWN = 0xFF;

// The GUIDs of the messaging vendor nodes that UEFI defines.
inline constexpr EFI_GUID kPcAnsiGuid = "E0C14753-F9BE-11D2-9A0C-0090273FC14D"_guid;
inline constexpr EFI_GUID kVt100Guid = "DFA66065-B419-11D3-9A2D-0090273FC14D"_guid;
inline constexpr EFI_GUID kVt100PlusGuid = "7BAEC70B-57E0-4C76-8E87-2F9E28088343"_guid;
inline constexpr EFI_GUID kVtUtf8Guid = "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"_guid;
inline constexpr EFI_GUID kTtyTermGuid = "7D916D80-5BB1-458C-A48F-E25FDD51EF94"_guid;
inline constexpr EFI_GUID kLinuxTermGuid = "E4364A7F-F825-430E-9D3A-9C9BE6817CA5"_guid;
inline constexpr EFI_GUID kXtermR6Guid = "FBFCA56B-BB36-4B78-AAAB-BE1B97EC7CCB"_guid;
inline constexpr EFI_GUID kVt400Guid = "8E46DDDD-3D49-4A9D-B875-3C086F6AA2BD"_guid;
inline constexpr EFI_GUID kScoTermGuid = "FC7DD6E0-813C-434D-B4DA-3BD649E9E15A"_guid;
inline constexpr EFI_GUID kUartFlowControlGuid = "37499A9D-542F-4C89-A026-35DA142094E4"_guid;

// MEDIA_RAM_DISK_DEVICE_PATH's TypeGuid.
inline constexpr EFI_GUID kVirtualDiskGuid = "77AB535A-45FC-624B-5560-F7B281D1F96E"_guid;
inline constexpr EFI_GUID kVirtualCdGuid = "3D5ABD30-4175-87CE-6D64-D2ADE523C4BB"_guid;
inline constexpr EFI_GUID kPersistentVirtualDiskGuid = "5CEA02C9-4D07-69D3-269F-4496FBE096F9"_guid;
inline constexpr EFI_GUID kPersistentVirtualCdGuid = "08018188-42CD-BB48-100F-5387D53DED3D"_guid;

#pragma pack(push, 1)

struct PCI_DEVICE_PATH {
  static constexpr UINT8 kType = HARDWARE_DEVICE_PATH, kSubType = HW_PCI_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
static_assert(sizeof(PCI_DEVICE_PATH) == 6);

struct MEMMAP_DEVICE_PATH {
  static constexpr UINT8 kType = HARDWARE_DEVICE_PATH, kSubType = HW_MEMMAP_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 MemoryType;
  EFI_PHYSICAL_ADDRESS StartingAddress;
  EFI_PHYSICAL_ADDRESS EndingAddress;
};
static_assert(sizeof(MEMMAP_DEVICE_PATH) == 24);

// The vendor's data follows. Messaging and media vendor nodes have the same layout.
struct VENDOR_DEVICE_PATH {
  static constexpr UINT8 kType = HARDWARE_DEVICE_PATH, kSubType = HW_VENDOR_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);

struct MESSAGING_VENDOR_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_VENDOR_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(MESSAGING_VENDOR_DEVICE_PATH) == 20);

struct MEDIA_VENDOR_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_VENDOR_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(MEDIA_VENDOR_DEVICE_PATH) == 20);

struct CONTROLLER_DEVICE_PATH {
  static constexpr UINT8 kType = HARDWARE_DEVICE_PATH, kSubType = HW_CONTROLLER_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ControllerNumber;
};
static_assert(sizeof(CONTROLLER_DEVICE_PATH) == 8);

struct ACPI_HID_DEVICE_PATH {
  static constexpr UINT8 kType = ACPI_DEVICE_PATH, kSubType = ACPI_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
};
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12);

// Three terminated ASCII strings follow, for the HID, the UID and the CID.
struct ACPI_EXTENDED_HID_DEVICE_PATH {
  static constexpr UINT8 kType = ACPI_DEVICE_PATH, kSubType = ACPI_EXTENDED_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 HID;
  UINT32 UID;
  UINT32 CID;
};
static_assert(sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) == 16);

// Further addresses may follow.
struct ACPI_ADR_DEVICE_PATH {
  static constexpr UINT8 kType = ACPI_DEVICE_PATH, kSubType = ACPI_ADR_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ADR;
};
static_assert(sizeof(ACPI_ADR_DEVICE_PATH) == 8);

struct ATAPI_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_ATAPI_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 PrimarySecondary;
  UINT8 SlaveMaster;
  UINT16 Lun;
};
static_assert(sizeof(ATAPI_DEVICE_PATH) == 8);

struct SCSI_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_SCSI_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 Pun;
  UINT16 Lun;
};
static_assert(sizeof(SCSI_DEVICE_PATH) == 8);

// The target's iSCSI name and its NUL follow the fixed part.
#pragma pack(push, 1)
struct ISCSI_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_ISCSI_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;  // 0: TCP.
  UINT16 LoginOption;
  UINT64 Lun;  // The 8-byte SCSI LUN, as it goes on the wire.
  UINT16 TargetPortalGroupTag;
};
#pragma pack(pop)
static_assert(sizeof(ISCSI_DEVICE_PATH) == 18 && offsetof(ISCSI_DEVICE_PATH, Lun) == 8);
inline constexpr UINT16 ISCSI_LOGIN_OPTION_AUTHMETHOD_NON = 0x0800;
inline constexpr UINT16 ISCSI_LOGIN_OPTION_CHAP_UNI = 0x1000;

struct FIBRECHANNEL_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_FIBRECHANNEL_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};
static_assert(sizeof(FIBRECHANNEL_DEVICE_PATH) == 24);

struct F1394_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_1394_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};
static_assert(sizeof(F1394_DEVICE_PATH) == 16);

struct USB_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_USB_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 ParentPortNumber;
  UINT8 InterfaceNumber;
};
static_assert(sizeof(USB_DEVICE_PATH) == 6);

struct I2O_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_I2O_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
static_assert(sizeof(I2O_DEVICE_PATH) == 8);

struct INFINIBAND_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_INFINIBAND_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
static_assert(sizeof(INFINIBAND_DEVICE_PATH) == 48);

struct MAC_ADDR_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_MAC_ADDR_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_MAC_ADDRESS MacAddress;
  UINT8 IfType;
};
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37);

struct IPv4_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_IPv4_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS LocalIpAddress;
  EFI_IPv4_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 StaticIpAddress;
  EFI_IPv4_ADDRESS GatewayIpAddress;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(IPv4_DEVICE_PATH) == 27);

struct IPv6_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_IPv6_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS LocalIpAddress;
  EFI_IPv6_ADDRESS RemoteIpAddress;
  UINT16 LocalPort;
  UINT16 RemotePort;
  UINT16 Protocol;
  UINT8 IpAddressOrigin;
  UINT8 PrefixLength;
  EFI_IPv6_ADDRESS GatewayIpAddress;
};
static_assert(sizeof(IPv6_DEVICE_PATH) == 60);

// Parity is an EFI_PARITY_TYPE and StopBits an EFI_STOP_BITS_TYPE.
struct UART_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_UART_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
};
static_assert(sizeof(UART_DEVICE_PATH) == 19);

// The vendor node of kUartFlowControlGuid. In the map, bit 0 is hardware control and bit 1
// XON/XOFF.
struct UART_FLOW_CONTROL_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_VENDOR_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};
static_assert(sizeof(UART_FLOW_CONTROL_DEVICE_PATH) == 24);

struct USB_CLASS_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_USB_CLASS_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VendorId;
  UINT16 ProductId;
  UINT8 DeviceClass;
  UINT8 DeviceSubClass;
  UINT8 DeviceProtocol;
};
static_assert(sizeof(USB_CLASS_DEVICE_PATH) == 11);

// The end of the serial number follows, in UCS-2.
struct USB_WWID_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_USB_WWID_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
};
static_assert(sizeof(USB_WWID_DEVICE_PATH) == 10);

struct DEVICE_LOGICAL_UNIT_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_DEVICE_LOGICAL_UNIT_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
static_assert(sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH) == 5);

struct SATA_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_SATA_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 HBAPortNumber;
  UINT16 PortMultiplierPortNumber;
  UINT16 Lun;
};
static_assert(sizeof(SATA_DEVICE_PATH) == 10);

struct VLAN_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_VLAN_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 VlanId;
};
static_assert(sizeof(VLAN_DEVICE_PATH) == 6);

struct NVME_NAMESPACE_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_NVME_NAMESPACE_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;
};
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16);

// The URI follows, in ASCII and without a terminator.
struct URI_DEVICE_PATH {
  static constexpr UINT8 kType = MESSAGING_DEVICE_PATH, kSubType = MSG_URI_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(URI_DEVICE_PATH) == 4);

// Partitions are numbered from 1, and measured in blocks.
struct HARDDRIVE_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_HARDDRIVE_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 PartitionNumber;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
  UINT8 Signature[16];
  UINT8 MBRType;
  UINT8 SignatureType;
};
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42);

struct CDROM_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_CDROM_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 BootEntry;
  UINT64 PartitionStart;
  UINT64 PartitionSize;
};
static_assert(sizeof(CDROM_DEVICE_PATH) == 24);

// The terminated UCS-2 path name follows. It need not be aligned.
struct FILEPATH_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_FILEPATH_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
};
static_assert(sizeof(FILEPATH_DEVICE_PATH) == 4);

struct MEDIA_PROTOCOL_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_PROTOCOL_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Protocol;
};
static_assert(sizeof(MEDIA_PROTOCOL_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_PIWG_FW_FILE_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);

struct MEDIA_FW_VOL_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_PIWG_FW_VOL_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvName;
};
static_assert(sizeof(MEDIA_FW_VOL_DEVICE_PATH) == 20);

struct MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_RELATIVE_OFFSET_RANGE_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 StartingOffset;
  UINT64 EndingOffset;
};
static_assert(sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH) == 24);

// EndingAddr is the address of the last byte.
struct MEDIA_RAM_DISK_DEVICE_PATH {
  static constexpr UINT8 kType = MEDIA_DEVICE_PATH, kSubType = MEDIA_RAM_DISK_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT64 StartingAddr;
  UINT64 EndingAddr;
  EFI_GUID TypeGuid;
  UINT16 Instance;
};
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38);

// A terminated ASCII description follows.
struct BBS_BBS_DEVICE_PATH {
  static constexpr UINT8 kType = BBS_DEVICE_PATH, kSubType = BBS_BBS_DP;
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 DeviceType;
  UINT16 StatusFlag;
};
static_assert(sizeof(BBS_BBS_DEVICE_PATH) == 8);

#pragma pack(pop)
