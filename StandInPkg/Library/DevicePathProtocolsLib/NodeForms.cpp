// The table of text forms, with the offsets and sizes that UEFI gives for each node.
#include "NodeForms.h"

namespace PathText {
namespace {

constexpr Field Hex(UINT8 Offset, UINT8 Size) { return {Kind::Hex, Offset, Size}; }
constexpr Field Decimal(UINT8 Offset, UINT8 Size) { return {Kind::Decimal, Offset, Size}; }
constexpr Field Guid(UINT8 Offset) { return {Kind::Guid, Offset, sizeof(EFI_GUID)}; }
constexpr Field Bytes(UINT8 Offset, UINT8 Size) { return {Kind::Bytes, Offset, Size}; }
constexpr Field HexBytes(UINT8 Offset, UINT8 Size) { return {Kind::HexBytes, Offset, Size}; }
constexpr Field Ipv4(UINT8 Offset) { return {Kind::Ipv4, Offset, 4}; }
constexpr Field Rest(UINT8 Offset) { return {Kind::RestBytes, Offset}; }
constexpr Field Choice(UINT8 Offset, UINT8 Size, const CHAR16* Words, UINT32 First = 0) {
  return {Kind::Choice, Offset, Size, First, Words};
}
// Word n of Words stands for n * Step in the bits of the field that Step and the words span.
constexpr Field Bits(UINT8 Offset, UINT8 Size, UINT32 Step, const CHAR16* Words) {
  return {Kind::BitChoice, Offset, Size, Step, Words};
}
constexpr Field Fixed(UINT8 Offset, UINT8 Size, UINT32 Value) {
  return {Kind::FixedNumber, Offset, Size, Value};
}
constexpr Field Fixed(UINT8 Offset, const EFI_GUID& Value) {
  return {.Type = Kind::FixedGuid, .Offset = Offset, .Size = sizeof Value, .Guid = &Value};
}

constexpr UINT8 kHardware = HARDWARE_DEVICE_PATH;
constexpr UINT8 kAcpi = ACPI_DEVICE_PATH;
constexpr UINT8 kMessaging = MESSAGING_DEVICE_PATH;
constexpr UINT8 kMedia = MEDIA_DEVICE_PATH;

// clang-format off
constexpr NodeForm kForms[] = {
    {u"Pci", kHardware, HW_PCI_DP, 6, {Hex(5, 1), Hex(4, 1)}},
    {u"MemoryMapped", kHardware, HW_MEMMAP_DP, 24, {Hex(4, 4), Hex(8, 8), Hex(16, 8)}},
    {u"VenHw", kHardware, HW_VENDOR_DP, 20, {Guid(4), Rest(20)}},
    {u"Ctrl", kHardware, HW_CONTROLLER_DP, 8, {Hex(4, 4)}},

    {u"PciRoot", kAcpi, ACPI_DP, 12, {Fixed(4, 4, kPciRootHid), Hex(8, 4)}},
    {u"PcieRoot", kAcpi, ACPI_DP, 12, {Fixed(4, 4, kPcieRootHid), Hex(8, 4)}},
    {u"Floppy", kAcpi, ACPI_DP, 12, {Fixed(4, 4, kFloppyHid), Hex(8, 4)}},
    {u"Serial", kAcpi, ACPI_DP, 12, {Fixed(4, 4, kSerialPortHid), Hex(8, 4)}},
    {u"Acpi", kAcpi, ACPI_DP, 12, {{Kind::PnpId, 4, 4}, Hex(8, 4)}},
    {u"Acpi", kAcpi, ACPI_DP, 12, {Hex(4, 4), Hex(8, 4)}},
    {u"AcpiAdr", kAcpi, ACPI_ADR_DP, 8, {Hex(4, 4)}},

    {u"Ata", kMessaging, MSG_ATAPI_DP, 8,
     {Choice(4, 1, u"Primary|Secondary"), Choice(5, 1, u"Master|Slave"), Hex(6, 2)}},
    {u"Scsi", kMessaging, MSG_SCSI_DP, 8, {Hex(4, 2), Hex(6, 2)}},
    {u"Fibre", kMessaging, MSG_FIBRECHANNEL_DP, 24, {Hex(8, 8), Hex(16, 8)}},
    {u"USB", kMessaging, MSG_USB_DP, 6, {Hex(4, 1), Hex(5, 1)}},
    {u"I2O", kMessaging, MSG_I2O_DP, 8, {Hex(4, 4)}},
    {u"VenPcAnsi", kMessaging, MSG_VENDOR_DP, 20, {Fixed(4, kPcAnsiGuid)}},
    {u"VenVt100", kMessaging, MSG_VENDOR_DP, 20, {Fixed(4, kVt100Guid)}},
    {u"VenVt100Plus", kMessaging, MSG_VENDOR_DP, 20, {Fixed(4, kVt100PlusGuid)}},
    {u"VenUtf8", kMessaging, MSG_VENDOR_DP, 20, {Fixed(4, kVtUtf8Guid)}},
    {u"UartFlowCtrl", kMessaging, MSG_VENDOR_DP, 24,
     {Fixed(4, kUartFlowControlGuid), Choice(20, 4, u"None|Hardware|XonXoff")}},
    {u"VenMsg", kMessaging, MSG_VENDOR_DP, 20, {Guid(4), Rest(20)}},
    {u"MAC", kMessaging, MSG_MAC_ADDR_DP, 37, {Bytes(4, 6), Hex(36, 1)}},
    {u"MAC", kMessaging, MSG_MAC_ADDR_DP, 37, {Bytes(4, 32), Hex(36, 1)}},
    {u"IPv4", kMessaging, MSG_IPv4_DP, 27,
     {Ipv4(8), Hex(16, 2), Choice(18, 1, u"DHCP|Static"), Ipv4(4), Ipv4(19), Ipv4(23)}},
    {u"Uart", kMessaging, MSG_UART_DP, 19,
     {Decimal(8, 8), Decimal(16, 1), Choice(17, 1, u"D|N|E|O|M|S"), Choice(18, 1, u"D|1|1.5|2")}},
    {u"UsbClass", kMessaging, MSG_USB_CLASS_DP, 11,
     {Hex(4, 2), Hex(6, 2), Hex(8, 1), Hex(9, 1), Hex(10, 1)}},
    {u"Unit", kMessaging, MSG_DEVICE_LOGICAL_UNIT_DP, 5, {Hex(4, 1)}},
    {u"Sata", kMessaging, MSG_SATA_DP, 10, {Hex(4, 2), Hex(6, 2), Hex(8, 2)}},
    {u"Vlan", kMessaging, MSG_VLAN_DP, 6, {Decimal(4, 2)}},
    {u"Uri", kMessaging, MSG_URI_DP, 4, {{Kind::RestAscii, 4}}},
    // The target's name ends with a NUL, as the initiator writes it.
    {u"iSCSI", kMessaging, MSG_ISCSI_DP, 18,
     {{Kind::RestTerminatedAscii, 18}, Hex(16, 2), HexBytes(8, 8), Bits(6, 2, 0x0002, u"None|CRC32C"),
      Bits(6, 2, 0x0008, u"None|CRC32C"), Bits(6, 2, 0x0800, u"CHAP_BI|None|CHAP_UNI"),
      Choice(4, 2, u"TCP")}},

    {u"HD", kMedia, MEDIA_HARDDRIVE_DP, 42,
     {Decimal(4, 4), Choice(41, 1, u"GPT", SIGNATURE_TYPE_GUID), Guid(24), Hex(8, 8), Hex(16, 8),
      Fixed(40, 1, MBR_TYPE_EFI_PARTITION_TABLE_HEADER)}},
    {u"HD", kMedia, MEDIA_HARDDRIVE_DP, 42,
     {Decimal(4, 4), Choice(41, 1, u"0|MBR"), Hex(24, 4), Hex(8, 8), Hex(16, 8),
      Fixed(40, 1, MBR_TYPE_PCAT)}},
    {u"CDROM", kMedia, MEDIA_CDROM_DP, 24, {Hex(4, 4), Hex(8, 8), Hex(16, 8)}},
    {u"VenMedia", kMedia, MEDIA_VENDOR_DP, 20, {Guid(4), Rest(20)}},
    {u"Media", kMedia, MEDIA_PROTOCOL_DP, 20, {Guid(4)}},
    {u"FvFile", kMedia, MEDIA_PIWG_FW_FILE_DP, 20, {Guid(4)}},
    {u"Fv", kMedia, MEDIA_PIWG_FW_VOL_DP, 20, {Guid(4)}},
    {u"Offset", kMedia, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24, {Hex(8, 8), Hex(16, 8)}},
    {u"VirtualDisk", kMedia, MEDIA_RAM_DISK_DP, 38,
     {Hex(4, 8), Hex(12, 8), Decimal(36, 2), Fixed(20, kVirtualDiskGuid)}},
    {u"VirtualCD", kMedia, MEDIA_RAM_DISK_DP, 38,
     {Hex(4, 8), Hex(12, 8), Decimal(36, 2), Fixed(20, kVirtualCdGuid)}},
    {u"RamDisk", kMedia, MEDIA_RAM_DISK_DP, 38, {Hex(4, 8), Hex(12, 8), Decimal(36, 2), Guid(20)}},

    {u"BBS", BBS_DEVICE_PATH, BBS_BBS_DP, 8,
     {Choice(4, 2, u"Floppy|HD|CDROM|PCMCIA|USB|Network", BBS_TYPE_FLOPPY),
      {Kind::RestTerminatedAscii, 8}, Hex(6, 2)}},

    {u"Path", 0, 0, 4, {Decimal(0, 1), Decimal(1, 1), Rest(4)}},
};
// clang-format on

}  // namespace

std::span<const NodeForm> NodeForms() { return kForms; }

}  // namespace PathText
