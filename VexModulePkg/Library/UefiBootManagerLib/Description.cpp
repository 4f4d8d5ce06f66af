// What a boot option is called: the first of a chain of device probes that answers, after "UEFI ".
#include <Library/MemoryLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/ByteReader.h>

#include "Internal.h"

namespace {

constexpr UINTN kIdentifySize = 512;
constexpr UINTN kIdentifyModelAt = 54, kIdentifyModelSize = 40;
constexpr UINTN kIdentifySerialAt = 20, kIdentifySerialSize = 20;
constexpr UINTN kInquirySize = 96;
constexpr UINTN kInquiryVendorAt = 8, kInquiryVendorSize = 8;
constexpr UINTN kInquiryProductAt = 16, kInquiryProductSize = 16;
constexpr UINTN kNetworkDescriptionLength = 36;

using DescriptionBuilder = PoolString (*)(EFI_HANDLE Handle);

// Bytes become characters with their sign, as the devices' text has always been read.
void AppendBytes(PoolString& Text, ByteSpan Bytes, bool SwapPairs) {
  for (UINTN Index = 0; Index < Bytes.size(); ++Index) {
    const UINTN Source = SwapPairs ? (Index ^ 1) : Index;
    Text.Append(static_cast<CHAR16>(static_cast<INT16>(static_cast<INT8>(Bytes[Source]))));
  }
}

PoolString WithoutExtraSpaces(PoolString Text) {
  if (!Text) return Text;
  BmEliminateExtraSpaces(Text.Get());
  Text.Remeasure();
  return Text;
}

PoolString DescribeAta(EFI_DISK_INFO_PROTOCOL& DiskInfo) {
  UINT8 Identify[kIdentifySize] = {};
  UINT32 Size = sizeof Identify;
  if (EFI_ERROR(DiskInfo.Identify(&DiskInfo, Identify, &Size))) return {};
  PoolString Text;
  AppendBytes(Text, {Identify + kIdentifyModelAt, kIdentifyModelSize}, true);
  Text.Append(u' ');
  AppendBytes(Text, {Identify + kIdentifySerialAt, kIdentifySerialSize}, true);
  return WithoutExtraSpaces(std::move(Text));
}

PoolString DescribeScsi(EFI_DISK_INFO_PROTOCOL& DiskInfo) {
  UINT8 Inquiry[kInquirySize] = {};
  UINT32 Size = sizeof Inquiry;
  if (EFI_ERROR(DiskInfo.Inquiry(&DiskInfo, Inquiry, &Size))) return {};
  PoolString Text;
  AppendBytes(Text, {Inquiry + kInquiryVendorAt, kInquiryVendorSize}, false);
  Text.Append(u' ');
  AppendBytes(Text, {Inquiry + kInquiryProductAt, kInquiryProductSize}, false);
  return WithoutExtraSpaces(std::move(Text));
}

PoolString DescribeSdMmc(EFI_HANDLE Handle) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{GetHandleDevicePath(Handle)}) {
    if (DevicePathType(Node) != MESSAGING_DEVICE_PATH) continue;
    if (DevicePathSubType(Node) == MSG_SD_DP) return PoolString::CopyOf(u"SD Device");
    if (DevicePathSubType(Node) == MSG_EMMC_DP) return PoolString::CopyOf(u"eMMC Device");
    return {};
  }
  return {};
}

PoolString BmGetDiskInfoDescription(EFI_HANDLE Handle) {
  EFI_DISK_INFO_PROTOCOL* DiskInfo = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, DiskInfo))) return {};
  if (DiskInfo->Interface == kDiskInfoIdeInterfaceGuid ||
      DiskInfo->Interface == kDiskInfoAhciInterfaceGuid) {
    return DescribeAta(*DiskInfo);
  }
  if (DiskInfo->Interface == kDiskInfoScsiInterfaceGuid) return DescribeScsi(*DiskInfo);
  if (DiskInfo->Interface == kDiskInfoSdMmcInterfaceGuid) return DescribeSdMmc(Handle);
  return {};
}

PoolString BmGetNetworkDescription(EFI_HANDLE Handle) {
  EFI_LOAD_FILE_PROTOCOL* LoadFile = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Node = GetHandleDevicePath(Handle);
  if (EFI_ERROR(HandleProtocol(Handle, LoadFile)) || Node == nullptr) return {};
  while (!IsDevicePathEnd(Node) && !BmFirstNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP)) {
    Node = GetNextDevicePathNode(Node);
  }
  if (IsDevicePathEnd(Node)) return {};
  MAC_ADDR_DEVICE_PATH Mac;
  CopyMem(&Mac, Node, sizeof Mac);
  Node = GetNextDevicePathNode(Node);

  const auto Take = [&Node](UINT8 SubType) {
    if (!BmFirstNodeIs(Node, MESSAGING_DEVICE_PATH, SubType)) return false;
    Node = GetNextDevicePathNode(Node);
    return true;
  };
  std::optional<UINT16> Vlan;
  if (BmFirstNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_VLAN_DP)) {
    VLAN_DEVICE_PATH VlanNode;
    CopyMem(&VlanNode, Node, sizeof VlanNode);
    Vlan = VlanNode.VlanId;
    Node = GetNextDevicePathNode(Node);
  }
  constexpr UINT8 kWiFi = 0x1C;
  Take(kWiFi);
  const bool IsIpv6 = Take(MSG_IPv6_DP);
  if (!IsIpv6) Take(MSG_IPv4_DP);
  Take(MSG_DNS_DP);
  const bool IsHttp = Take(MSG_URI_DP);

  CHAR16 Text[kNetworkDescriptionLength + 1] = {};
  const UINT8* const Address = Mac.MacAddress.Addr;
  if (Vlan) {
    UnicodeFormat(Text, sizeof Text, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x VLAN%d)",
                  IsHttp ? u"HTTP" : u"PXE", IsIpv6 ? 6 : 4, Address[0], Address[1], Address[2],
                  Address[3], Address[4], Address[5], *Vlan);
  } else {
    UnicodeFormat(Text, sizeof Text, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x)",
                  IsHttp ? u"HTTP" : u"PXE", IsIpv6 ? 6 : 4, Address[0], Address[1], Address[2],
                  Address[3], Address[4], Address[5]);
  }
  return PoolString::CopyOf(Text);
}

PoolString BmGetLoadFileDescription(EFI_HANDLE Handle) {
  EFI_LOAD_FILE_PROTOCOL* LoadFile = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
  if (EFI_ERROR(HandleProtocol(Handle, LoadFile)) || Path == nullptr) return {};
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (!BmFirstNodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) continue;
    const UINTN Bytes = GetDevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    PoolString Name;
    if (EFI_ERROR(Name.Reserve(Bytes / sizeof(CHAR16)))) return {};
    CopyMem(Name.Get(), AtOffset<void>(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL)), Bytes & ~UINTN{1});
    Name.Get()[Bytes / sizeof(CHAR16)] = 0;
    Name.Remeasure();
    return Name;
  }
  return {};
}

bool IsRemovable(EFI_HANDLE Handle, bool& HasBlockIo) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  HasBlockIo = !EFI_ERROR(HandleProtocol(Handle, BlockIo));
  return HasBlockIo && BlockIo->Media->RemovableMedia;
}

// Whether nothing but logical-unit nodes follows the node.
bool IsLastMessagingNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  for (Node = GetNextDevicePathNode(Node); !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (!BmFirstNodeIs(Node, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)) return false;
  }
  return true;
}

const CHAR16* GenericName(EFI_HANDLE Handle) {
  bool HasBlockIo = false;
  const bool Removable = IsRemovable(Handle, HasBlockIo);
  const EFI_DEVICE_PATH_PROTOCOL* Node = GetHandleDevicePath(Handle);
  for (; Node != nullptr && !IsDevicePathEnd(Node); Node = GetNextDevicePathNode(Node)) {
    if (const auto* const Acpi = NodeAs<ACPI_HID_DEVICE_PATH>(Node)) {
      UINT16 Product = 0;
      CopyMem(&Product, AtOffset<void>(Acpi, 6), sizeof Product);
      if (Product == 0x0604) return u"Floppy";
      continue;
    }
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH && IsLastMessagingNode(Node)) {
      switch (DevicePathSubType(Node)) {
        case MSG_ATAPI_DP:
        case MSG_SATA_DP:
          ASSERT(HasBlockIo);
          return Removable ? u"DVD/CDROM" : u"Hard Drive";
        case MSG_SCSI_DP:
          return u"SCSI Device";
        case MSG_USB_DP:
          return u"USB Device";
        default:
          continue;
      }
    }
    if (BmFirstNodeIs(Node, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP)) {
      if (!HasBlockIo) return u"Misc Device";
      return Removable ? u"Removable Disk" : u"Hard Drive";
    }
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  return !EFI_ERROR(HandleProtocol(Handle, FileSystem)) ? u"Non-Block Boot Device" : u"Misc Device";
}

PoolString BmMakeGenericDescription(EFI_HANDLE Handle) {
  return PoolString::CopyOf(GenericName(Handle));
}

constexpr DescriptionBuilder kBuilders[] = {BmGetUsbDescription, BmGetDiskInfoDescription,
                                            BmGetNetworkDescription, BmGetLoadFileDescription,
                                            BmMakeGenericDescription};

}  // namespace

UINTN BmEliminateExtraSpaces(CHAR16* String) {
  UINTN Kept = 0;
  for (UINTN Index = 0; String[Index] != 0; ++Index) {
    if (String[Index] == u' ' && (Kept == 0 || String[Kept - 1] == u' ')) continue;
    String[Kept++] = String[Index];
  }
  String[Kept] = 0;
  return Kept;
}

CHAR16* BmMakeBootDescription(EFI_HANDLE Handle) {
  PoolString Description;
  for (const DescriptionBuilder Builder : kBuilders) {
    const PoolString Found = Builder(Handle);
    if (!Found) continue;
    Description = Formatted(u"UEFI %s", Found);
    break;
  }
  ASSERT(Description != nullptr);
  return Description.Release();
}
