// The display names of GUIDs: the built-in table and the names registered at run time. The names
// are strings of the library's own package, which enters the HII database at the first lookup.
#include <utility>

#include <Guid/FileInfo.h>
#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/UefiLib.h>
#include <Protocol/AcpiSdt.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/Bds.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BlockIo2.h>
#include <Protocol/BusSpecificDriverOverride.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/Dns4.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/HiiPopup.h>
#include <Protocol/HiiString.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/IpSec.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/MmCommunication.h>
#include <Protocol/MmCpuIo.h>
#include <Protocol/MmSxDispatch2.h>
#include <Protocol/MpServices.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/Pcd.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SerialIo.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimplePointer.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextInputEx.h>
#include <Protocol/SimpleTextOutput.h>
#include <Protocol/Smbios.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>
#include <Protocol/SmmControl2.h>
#include <Protocol/SmmCpu.h>
#include <Protocol/StatusCode.h>
#include <Protocol/Tcp4.h>
#include <Protocol/UnicodeCollation.h>
#include <Protocol/UsbIo.h>
#include <Protocol/VariableArch.h>

#include "DumpTemplates.h"

namespace {

struct GuidName {
  HiiLiteral Name;
  EFI_GUID Guid;  // All zeros where the GUID is not known here: such a row is never matched.
};

// In the order in which the shell has always listed them. A GUID that appears twice answers with
// its first name. The protocols of an emulator's host interfaces come first, so that a dump of
// such a firmware reads; then the protocols and GUIDs of the UEFI and PI specifications. A GUID
// that a header of this tree defines comes from it; the others are written out here.
constexpr GuidName kKnownGuids[] = {
    {u"WinNTThunk", "58C518B1-76F3-11D4-BCEA-0080C73C8881"_guid},
    {u"WinNTDriverIO", "96EB4AD6-A32A-11D4-BCFD-0080C73C8881"_guid},
    {u"WinNTSerialPort", "0C95A93D-A006-11D4-BCFA-0080C73C8881"_guid},
    {u"LoadedImage", EFI_LOADED_IMAGE_PROTOCOL::kGuid},
    {u"DevicePath", EFI_DEVICE_PATH_PROTOCOL::kGuid},
    {u"ImageDevicePath", kLoadedImageDevicePathProtocolGuid},
    {u"DevicePathUtilities", EFI_DEVICE_PATH_UTILITIES_PROTOCOL::kGuid},
    {u"DevicePathToText", EFI_DEVICE_PATH_TO_TEXT_PROTOCOL::kGuid},
    {u"DevicePathFromText", EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL::kGuid},
    {u"DevicePathPCAnsi", kPcAnsiGuid},
    {u"DevicePathVT100", kVt100Guid},
    {u"DevicePathVT100+", kVt100PlusGuid},
    {u"DevicePathVTUTF8", kVtUtf8Guid},
    {u"DriverBinding", EFI_DRIVER_BINDING_PROTOCOL::kGuid},
    {u"PlatformOverride", "6B30C738-A391-11D4-9A3B-0090273FC14D"_guid},
    {u"BusSpecificDriverOverride", EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL::kGuid},
    {u"DriverDiagnostics", EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid},
    {u"DriverDiagnostics2", EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid},
    {u"ComponentName", EFI_COMPONENT_NAME_PROTOCOL::kGuid},
    {u"ComponentName2", EFI_COMPONENT_NAME2_PROTOCOL::kGuid},
    {u"PlatformtoDriverConfiguration", {}},
    {u"SupportedEfiSpecVersion", EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL::kGuid},
    {u"SimpleTextIn", EFI_SIMPLE_TEXT_INPUT_PROTOCOL::kGuid},
    {u"SimpleTextInEx", EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL::kGuid},
    {u"SimpleTextOut", EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid},
    {u"SimplePointer", EFI_SIMPLE_POINTER_PROTOCOL::kGuid},
    {u"AbsolutePointer", "8D59D32B-C655-4AE9-9B15-F25904992A43"_guid},
    {u"SerialIO", EFI_SERIAL_IO_PROTOCOL::kGuid},
    {u"GraphicsOutput", EFI_GRAPHICS_OUTPUT_PROTOCOL::kGuid},
    {u"EDIDDiscovered", EFI_EDID_DISCOVERED_PROTOCOL::kGuid},
    {u"EDIDActive", EFI_EDID_ACTIVE_PROTOCOL::kGuid},
    {u"EDIDOverride", "48ECB431-FB72-45C0-A922-F458FE040BD5"_guid},
    {u"ConsoleIn", "D3B36F2B-D551-11D4-9A46-0090273FC14D"_guid},
    {u"ConsoleOut", "D3B36F2C-D551-11D4-9A46-0090273FC14D"_guid},
    {u"StdErr", "D3B36F2D-D551-11D4-9A46-0090273FC14D"_guid},
    {u"LoadFile", EFI_LOAD_FILE_PROTOCOL::kGuid},
    {u"LoadFile2", EFI_LOAD_FILE2_PROTOCOL::kGuid},
    {u"SimpleFileSystem", EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid},
    {u"TapeIO", "1E93E633-D65A-459E-AB84-93D9EC266D18"_guid},
    {u"DiskIO", "CE345171-BA0B-11D2-8E4F-00A0C969723B"_guid},
    {u"BlockIO", EFI_BLOCK_IO_PROTOCOL::kGuid},
    {u"UnicodeCollation", kUnicodeCollation1ProtocolGuid},
    {u"UnicodeCollation2", EFI_UNICODE_COLLATION_PROTOCOL::kGuid},
    {u"PCIRootBridgeIO", EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid},
    {u"PCIIO", EFI_PCI_IO_PROTOCOL::kGuid},
    {u"SCSIPassThru", {}},
    {u"SCSIIO", "932F47E6-2362-4002-803E-3CD54B138F85"_guid},
    {u"ExtendedSCSIPassThru", "143B7632-B81B-4CB7-ABD3-B625A5B9BFFE"_guid},
    {u"iSCSIInitiatorName", {}},
    {u"USBIO", EFI_USB_IO_PROTOCOL::kGuid},
    {u"USBHostControler", "F5089266-1AA0-4953-97D8-562F8A73B519"_guid},
    {u"USBHostController2", "3E745226-9818-45B6-A2AC-D7CD0E8BA2BC"_guid},
    {u"DebugSupport", EFI_DEBUG_SUPPORT_PROTOCOL::kGuid},
    {u"DebugPort", "EBA4E8D2-3858-41EC-A281-2647BA9660D0"_guid},
    {u"Decompress", "D8117CFE-94A6-11D4-9A3A-0090273FC14D"_guid},
    {u"AcpiTable", EFI_ACPI_TABLE_PROTOCOL::kGuid},
    {u"EBCInterpreter", "13AC6DD1-73D0-11D4-B06B-00AA00BD6DE7"_guid},
    {u"SimpleNetwork", "A19832B9-AC25-11D3-9A2D-0090273FC14D"_guid},
    {u"NetworkInterfaceIdentifier", {}},
    {u"NetworkInterfaceIdentifier31", {}},
    {u"PXEBaseCode", "03C4E603-AC28-11D3-9A2D-0090273FC14D"_guid},
    {u"PXECallback", {}},
    {u"BIS", {}},
    {u"ManagedNetworkServiceBinding", "F36FF770-A7E1-42CF-9ED2-56F0F271F44C"_guid},
    {u"ManagedNetwork", "7AB33A91-ACE5-4326-B572-E7EE33D39F16"_guid},
    {u"ARPServiceBinding", "F44C00EE-1F2C-4A00-AA09-1C9F3E0800A3"_guid},
    {u"ARP", "F4B427BB-BA21-4F16-BC4E-43E416AB619C"_guid},
    {u"DHCPv4ServiceBinding", EFI_DHCP4_SERVICE_BINDING_PROTOCOL::kGuid},
    {u"DHCPv4", EFI_DHCP4_PROTOCOL::kGuid},
    {u"TCPv4ServiceBinding", EFI_TCP4_SERVICE_BINDING_PROTOCOL::kGuid},
    {u"TCPv4", EFI_TCP4_PROTOCOL::kGuid},
    {u"IPv4ServiceBinding", EFI_IP4_SERVICE_BINDING_PROTOCOL::kGuid},
    {u"IPv4", EFI_IP4_PROTOCOL::kGuid},
    {u"IPv4Config", {}},
    {u"IPv4Config2", EFI_IP4_CONFIG2_PROTOCOL::kGuid},
    {u"UDPv4ServiceBinding", {}},
    {u"UDPv4", {}},
    {u"MTFTPv4ServiceBinding", {}},
    {u"MTFTPv4", {}},
    {u"AuthenticationInfo", {}},
    {u"HashServiceBinding", {}},
    {u"Hash", {}},
    {u"HIIFont", EFI_HII_FONT_PROTOCOL::kGuid},
    {u"HIIString", EFI_HII_STRING_PROTOCOL::kGuid},
    {u"HIIImage", EFI_HII_IMAGE_PROTOCOL::kGuid},
    {u"HIIDatabase", EFI_HII_DATABASE_PROTOCOL::kGuid},
    {u"HIIConfigRouting", EFI_HII_CONFIG_ROUTING_PROTOCOL::kGuid},
    {u"HIIConfigAccess", EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid},
    {u"HIIFormBrowser2", EFI_FORM_BROWSER2_PROTOCOL::kGuid},
    {u"DriverFamilyOverride", "B1EE129E-DA36-4181-91F8-04A4923766A7"_guid},
    {u"Pcd", PCD_PROTOCOL::kGuid},
    {u"Tcg", "F541796D-A62E-4954-A775-9584F61B9CDD"_guid},
    {u"HiiPackageList", EFI_HII_PACKAGE_LIST_PROTOCOL::kGuid},
    {u"ShellInterface", "47C7B223-C42A-11D2-8E57-00A0C969723B"_guid},
    {u"ShellEnvironment2", "47C7B221-C42A-11D2-8E57-00A0C969723B"_guid},
    {u"ShellEnvironment", "47C7B221-C42A-11D2-8E57-00A0C969723B"_guid},
    {u"DeviceIO", "AF6AC311-84C3-11D2-8E3C-00A0C969723B"_guid},
    {u"UGADraw", "982C298B-F4FA-41CB-B838-77AA688FB839"_guid},
    {u"UGAIO", "61A4D49E-6F68-4F1B-B922-A86EED0B07A2"_guid},
    {u"EFISystemPartition", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"_guid},
    {u"LegacyMBR", "024DEE41-33E7-11D3-9D69-0008C781F39F"_guid},
    {u"DriverConfiguration", EFI_DRIVER_CONFIGURATION_PROTOCOL::kGuid},
    {u"DriverConfiguration2", EFI_DRIVER_CONFIGURATION2_PROTOCOL::kGuid},
    {u"ISAIO", "7EE2BD44-3DA0-11D4-9A38-0090273FC14D"_guid},
    {u"ISAACPI", "64A892DC-5561-4536-92C7-799BFC183355"_guid},
    {u"FileInfo", EFI_FILE_INFO::kGuid},
    {u"FileSystemInfo", EFI_FILE_SYSTEM_INFO::kGuid},
    {u"EFIGlobalVariable", kGlobalVariableGuid},
    {u"Ip6ServiceBinding", {}},
    {u"Ip6", {}},
    {u"Ip6Config", {}},
    {u"Mtftp6ServiceBinding", {}},
    {u"Mtftp6", {}},
    {u"Dhcp6ServiceBinding", {}},
    {u"Dhcp6", {}},
    {u"Udp6ServiceBinding", {}},
    {u"Udp6", {}},
    {u"Tcp6ServiceBinding", {}},
    {u"Tcp6", {}},
    {u"VlanConfig", "9E23D768-D2F3-4366-9FC3-3A7ABA864374"_guid},
    {u"Eap", {}},
    {u"EapManagement", {}},
    {u"Ftp4ServiceBinding", {}},
    {u"Ftp4", {}},
    {u"IpSecConfig", {}},
    {u"DriverHealth", EFI_DRIVER_HEALTH_PROTOCOL::kGuid},
    {u"DeferredImageLoad", "15853D7C-3DDF-43E0-A1CB-EBF85B8F872C"_guid},
    {u"UserCredential", {}},
    {u"UserManager", {}},
    {u"AtaPassThru", "1D3DE7F0-0807-424F-AA69-11A54E19A46F"_guid},
    {u"FirmwareManagement", EFI_FIRMWARE_MANAGEMENT_PROTOCOL::kGuid},
    {u"IpSec", {}},
    {u"IpSec2", EFI_IPSEC2_PROTOCOL::kGuid},
    {u"Kms", {}},
    {u"BlockIo2", EFI_BLOCK_IO2_PROTOCOL::kGuid},
    {u"StorageSecurityCommand", "C88B0B6D-0DFC-49A7-9CB4-49074B4C3A78"_guid},
    {u"UserCredential2", {}},
    {u"DiskIO2", "151C8EAE-7F2C-472C-9E54-9828194F6A88"_guid},
    {u"AdapterInfo", EFI_ADAPTER_INFORMATION_PROTOCOL::kGuid},
    {u"TlsServiceBinding", {}},
    {u"Tls", {}},
    {u"TlsConfiguration", {}},
    {u"SupplicantServiceBinding", {}},
    {u"Supplicant", {}},
    {u"WiFi2", {}},
    {u"RamDisk", EFI_RAM_DISK_PROTOCOL::kGuid},
    {u"HiiImageDecoder", {}},
    {u"HiiImageEx", "1A1241E6-8F19-41A9-BC0E-E8EF39E06546"_guid},
    {u"SdMmcPassThru", {}},
    {u"EraseBlock", "95A9A93E-A86E-4926-AAEF-9918E772D987"_guid},
    {u"BluetoothAttribute", {}},
    {u"BluetoothAttributeServiceBinding", {}},
    {u"BluetoothLeConfig", {}},
    {u"UfsDeviceConfig", {}},
    {u"HttpBootCallback", {}},
    {u"ResetNotification", "9DA34AE0-EAF9-4BBF-8EC3-FD60226C44BE"_guid},
    {u"PartitionInfo", EFI_PARTITION_INFO_PROTOCOL::kGuid},
    {u"HiiPopup", EFI_HII_POPUP_PROTOCOL::kGuid},
    {u"IdeControllerInit", {}},
    {u"DiskInfo", EFI_DISK_INFO_PROTOCOL::kGuid},
    {u"BdsArch", EFI_BDS_ARCH_PROTOCOL::kGuid},
    {u"CpuArch", "26BACCB1-6F42-11D4-BCE7-0080C73C8881"_guid},
    {u"MetronomeArch", "26BACCB2-6F42-11D4-BCE7-0080C73C8881"_guid},
    {u"MonotonicCounterArch", "1DA97072-BDDC-4B30-99F1-72A0B56FFF2A"_guid},
    {u"RealTimeClockArch", "27CFAC87-46CC-11D4-9A38-0090273FC14D"_guid},
    {u"ResetArch", "27CFAC88-46CC-11D4-9A38-0090273FC14D"_guid},
    {u"RuntimeArch", "B7DFB4E1-052F-449F-87BE-9818FC91B733"_guid},
    {u"SecurityArch", "A46423E3-4617-49F1-B9FF-D1BFA9115839"_guid},
    {u"TimerArch", "26BACCB3-6F42-11D4-BCE7-0080C73C8881"_guid},
    {u"VariableWriteArch", kVariableWriteArchProtocolGuid},
    {u"VariableArch", kVariableArchProtocolGuid},
    {u"SecurityPolicy", {}},
    {u"WatchdogTimerArch", "665E3FF5-46CC-11D4-9A38-0090273FC14D"_guid},
    {u"SmartCardReader", EFI_STATUS_CODE_PROTOCOL::kGuid},
    {u"SmbusHc", {}},
    {u"FirmwareVolume2", EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid},
    {u"FirmwareVolumeBlock", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"_guid},
    {u"CapsuleArch", "5053697E-2CBC-4819-90D9-0580DEEE5754"_guid},
    {u"MpService", EFI_MP_SERVICES_PROTOCOL::kGuid},
    {u"PciHostBridgeResourceAllocation", {}},
    {u"PciPlatform", {}},
    {u"PciOverride", {}},
    {u"PciEnumerationComplete", {}},
    {u"IncompatiblePciDeviceSupport", {}},
    {u"PciHotPlugInit", {}},
    {u"PciHotPlugRequest", {}},
    {u"Smbios", EFI_SMBIOS_PROTOCOL::kGuid},
    {u"S3SaveState", {}},
    {u"S3SmmSaveState", {}},
    {u"RscHandler", {}},
    {u"SmmRscHandler", {}},
    {u"AcpiSdt", EFI_ACPI_SDT_PROTOCOL::kGuid},
    {u"Sio", {}},
    {u"SmmCpuIo2", EFI_MM_CPU_IO_PROTOCOL::kGuid},
    {u"SmmBase2", EFI_SMM_BASE2_PROTOCOL::kGuid},
    {u"SmmAccess2", EFI_SMM_ACCESS2_PROTOCOL::kGuid},
    {u"SmmControl2", EFI_SMM_CONTROL2_PROTOCOL::kGuid},
    {u"SmmConfig", {}},
    {u"SmmReadyToLock", {}},
    {u"DxeSmmReadyToLock", {}},
    {u"SmmCommunication", EFI_MM_COMMUNICATION_PROTOCOL::kGuid},
    {u"SmmStatusCode", {}},
    {u"SmmCpu", EFI_SMM_CPU_PROTOCOL::kGuid},
    {u"SmmPCIRootBridgeIO", {}},
    {u"SmmSwDispatch2", {}},
    {u"SmmSxDispatch2", EFI_MM_SX_DISPATCH2_PROTOCOL::kGuid},
    {u"SmmPeriodicTimerDispatch2", {}},
    {u"SmmUsbDispatch2", {}},
    {u"SmmGpiDispatch2", {}},
    {u"SmmStandbyButtonDispatch2", {}},
    {u"SmmPowerButtonDispatch2", {}},
    {u"SmmIoTrapDispatch2", {}},
    {u"Pcd", EFI_PCD_PROTOCOL::kGuid},
    {u"FirmwareVolumeBlock2", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"_guid},
    {u"CpuIo2", {}},
    {u"LegacyRegion2", {}},
    {u"Security2Arch", "94AB2F58-1438-4EF1-9152-18941A3A0E68"_guid},
    {u"SmmEndOfDxe", {}},
    {u"IsaHc", {}},
    {u"IsaHcServiceBinding", {}},
    {u"SioControl", {}},
    {u"GetPcdInfo", EFI_GET_PCD_INFO_PROTOCOL::kGuid},
    {u"I2cMaster", {}},
    {u"I2cIo", {}},
    {u"I2cEnumerate", {}},
    {u"I2cHost", {}},
    {u"I2cBusConfigurationManagement", {}},
    {u"Tcg2", "607F766C-7455-42BE-930B-E4D76DB2720F"_guid},
    {u"Timestamp", "AFBFDE41-2E6E-4262-BA65-62B9236E5495"_guid},
    {u"Rng", "3152BCA5-EADE-433D-862E-C01CDC291F44"_guid},
    {u"NvmExpressPassThru", "52C78312-8EDC-4233-98F2-1A1AA5E388A5"_guid},
    {u"Hash2ServiceBinding", {}},
    {u"Hash2", {}},
    {u"BlockIoCrypto", {}},
    {u"SmartCardReader", "2A4D1ADF-21DC-4B81-A42F-8B8EE2380060"_guid},
    {u"SmartCardEdge", {}},
    {u"UsbFunctionIo", {}},
    {u"BluetoothHc", {}},
    {u"BluetoothIoServiceBinding", {}},
    {u"BluetoothIo", {}},
    {u"BluetoothConfig", {}},
    {u"RegularExpression", {}},
    {u"BootManagerPolicy", {}},
    {u"ConfigKeywordHandler", {}},
    {u"WiFi", {}},
    {u"EapManagement2", {}},
    {u"EapConfiguration", {}},
    {u"Pkcs7Verify", {}},
    {u"Dns4ServiceBinding", EFI_DNS4_SERVICE_BINDING_PROTOCOL::kGuid},
    {u"Dns4", EFI_DNS4_PROTOCOL::kGuid},
    {u"Dns6ServiceBinding", {}},
    {u"Dns6", {}},
    {u"HttpServiceBinding", {}},
    {u"Http", {}},
    {u"HttpUtilities", {}},
    {u"Rest", {}},
    {u"MmEndOfDxe", {}},
    {u"MmIoTrapDispatch", {}},
    {u"MmPowerButtonDispatch", {}},
    {u"MmStandbyButtonDispatch", {}},
    {u"MmGpiDispatch", {}},
    {u"MmUsbDispatch", {}},
    {u"MmPeriodicTimerDispatch", {}},
    {u"MmSxDispatch", EFI_MM_SX_DISPATCH2_PROTOCOL::kGuid},
    {u"MmSwDispatch", {}},
    {u"MmPciRootBridgeIo", {}},
    {u"MmCpu", EFI_SMM_CPU_PROTOCOL::kGuid},
    {u"MmStatusCode", {}},
    {u"DxeMmReadyToLock", {}},
    {u"MmConfiguration", {}},
    {u"MmReadyToLock", {}},
    {u"MmControl", EFI_SMM_CONTROL2_PROTOCOL::kGuid},
    {u"MmAccess", EFI_SMM_ACCESS2_PROTOCOL::kGuid},
    {u"MmBase", EFI_SMM_BASE2_PROTOCOL::kGuid},
    {u"MmCpuIo", EFI_MM_CPU_IO_PROTOCOL::kGuid},
    {u"MmRscHandler", {}},
    {u"MmCommunication", EFI_MM_COMMUNICATION_PROTOCOL::kGuid},
    {u"ShellParameters", EFI_SHELL_PARAMETERS_PROTOCOL::kGuid},
    {u"Shell", EFI_SHELL_PROTOCOL::kGuid},
    {u"ShellDynamicCommand", EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL::kGuid},
    {u"GetPcdInfoProtocol", GET_PCD_INFO_PROTOCOL::kGuid},
};

// Row n of the table is string n + kFirstNameId of the package.
constexpr EFI_STRING_ID kFirstNameId = 2;

static_assert(kFirstNameId + std::size(kKnownGuids) <= DumpStr::First);

// The names, then the dump templates.
template <UINTN... kRow, UINTN... kTemplate>
consteval std::array<HiiText, sizeof...(kRow) + sizeof...(kTemplate)> PackageTexts(
    std::index_sequence<kRow...>, std::index_sequence<kTemplate...>) {
  return {HiiText{static_cast<EFI_STRING_ID>(kFirstNameId + kRow), kKnownGuids[kRow].Name}...,
          kDumpTemplates[kTemplate]...};
}
constexpr auto kPackageTexts = PackageTexts(std::make_index_sequence<std::size(kKnownGuids)>{},
                                            std::make_index_sequence<std::size(kDumpTemplates)>{});
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kPackageTexts}};
constinit const HiiPackages kHandleParsingStrings = StringPackages<kLanguages>();

constexpr EFI_GUID kHandleParsingPackageListGuid = "B8969637-81DE-43AF-BC9A-24D98913F2F6"_guid;
constinit EFI_HII_HANDLE mHandleParsingHiiHandle = nullptr;

// A name registered while the shell runs: a new string of the package.
struct Registration {
  EFI_GUID Guid;
  EFI_STRING_ID Name;
};
PoolVector<Registration> mRegistered;

constexpr EFI_GUID kUnknown{};

EFI_STRING_ID NameIdOf(const GuidName& Row) {
  return static_cast<EFI_STRING_ID>(kFirstNameId + (&Row - kKnownGuids));
}

bool SameName(const CHAR16* First, const CHAR16* Second) {
  auto* const Collation = LocateProtocolOrNull<EFI_UNICODE_COLLATION_PROTOCOL>();
  if (Collation == nullptr) return std::u16string_view{First} == Second;
  return Collation->StriColl(Collation, First, Second) == 0;
}

// Whether string Id of the package, in Language, is Name.
bool StringIs(EFI_STRING_ID Id, const CHAR16* Name, const CHAR8* Language) {
  const PoolString Text = HiiFetchString(mHandleParsingHiiHandle, Id, Language);
  return Text && SameName(Text.CStr(), Name);
}

}  // namespace

void HandleParsingEnsureStrings() {
  if (mHandleParsingHiiHandle != nullptr) return;
  mHandleParsingHiiHandle =
      HiiPublishPackages(kHandleParsingPackageListGuid, gImageHandle, {kHandleParsingStrings});
  ASSERT(mHandleParsingHiiHandle != nullptr);
}

PoolString HandleParsingTemplate(EFI_STRING_ID Id) {
  HandleParsingEnsureStrings();
  if (mHandleParsingHiiHandle == nullptr) return {};
  return HiiFetchString(mHandleParsingHiiHandle, Id);
}

namespace {

// The string of Guid's row: the registrations first, then the built-in table. 0 for none.
EFI_STRING_ID HandleParsingFindGuidEntry(const EFI_GUID& Guid) {
  for (const Registration& Entry : mRegistered) {
    if (Entry.Guid == Guid) return Entry.Name;
  }
  for (const GuidName& Row : kKnownGuids) {
    if (Row.Guid != kUnknown && Row.Guid == Guid) return NameIdOf(Row);
  }
  return 0;
}

}  // namespace

PoolString HandleParsingGuidToName(const EFI_GUID& Guid, const CHAR8* Language) {
  HandleParsingEnsureStrings();
  const EFI_STRING_ID Id = HandleParsingFindGuidEntry(Guid);
  if (mHandleParsingHiiHandle == nullptr || Id == 0) return {};
  return HiiFetchString(mHandleParsingHiiHandle, Id, Language);
}

const EFI_GUID* HandleParsingNameToGuid(const CHAR16* Name, const CHAR8* Language) {
  HandleParsingEnsureStrings();
  if (Name == nullptr || mHandleParsingHiiHandle == nullptr) return nullptr;
  for (const GuidName& Row : kKnownGuids) {
    if (Row.Guid != kUnknown && StringIs(NameIdOf(Row), Name, Language)) return &Row.Guid;
  }
  for (const Registration& Entry : mRegistered) {
    if (StringIs(Entry.Name, Name, Language)) return &Entry.Guid;
  }
  return nullptr;
}

EFI_STATUS HandleParsingRegisterGuidName(const EFI_GUID& Guid, const CHAR16* Name) {
  if (Name == nullptr || *Name == u'\0') return EFI_INVALID_PARAMETER;
  if (HandleParsingFindGuidEntry(Guid) != 0) return EFI_ACCESS_DENIED;
  HandleParsingEnsureStrings();
  if (mHandleParsingHiiHandle == nullptr) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(mRegistered.Reserve(mRegistered.size() + 1));
  const EFI_STRING_ID Id = HiiStoreString(mHandleParsingHiiHandle, 0, Name);
  if (Id == 0) return EFI_OUT_OF_RESOURCES;
  return mRegistered.Append(Registration{Guid, Id});
}

void HandleParsingFreeGuidNames() {
  mRegistered = {};
  if (mHandleParsingHiiHandle != nullptr) HiiRemovePackageList(mHandleParsingHiiHandle);
  mHandleParsingHiiHandle = nullptr;
}

PoolVector<EFI_GUID> HandleParsingGetAllKnownGuids() {
  PoolVector<EFI_GUID> Guids;
  for (const GuidName& Row : kKnownGuids) {
    if (Row.Guid != kUnknown && EFI_ERROR(Guids.Append(Row.Guid))) return {};
  }
  for (const Registration& Entry : mRegistered) {
    if (EFI_ERROR(Guids.Append(Entry.Guid))) return {};
  }
  return Guids;
}

PoolAsciiString HandleParsingBestLanguage(const CHAR8* Supported, const CHAR8* Language) {
  PoolBytes Platform;
  GetGlobalVariableAllocated(u"PlatformLang", Platform);
  if (!Platform.empty() && Platform.back() != 0 && EFI_ERROR(Platform.Append(0))) Platform.Clear();
  const auto* const PlatformLanguage =
      Platform.empty() ? "" : reinterpret_cast<const CHAR8*>(Platform.data());
  return PickBestLanguage(Supported, false,
                          {Language != nullptr ? Language : "", PlatformLanguage, Supported});
}

const CHAR16* HandleParsingGetDriverName(EFI_HANDLE Driver, const CHAR8* Language) {
  const CHAR16* Name = nullptr;
  EFI_COMPONENT_NAME2_PROTOCOL* Names2 = nullptr;
  if (!EFI_ERROR(HandleProtocol(Driver, Names2))) {
    const PoolAsciiString Best = HandleParsingBestLanguage(Names2->SupportedLanguages, Language);
    if (!EFI_ERROR(Names2->GetDriverName(Names2, Best.CStr(), &Name))) return Name;
  }
  EFI_COMPONENT_NAME_PROTOCOL* Names = nullptr;
  if (!EFI_ERROR(HandleProtocol(Driver, Names))) {
    // Its languages are ISO 639-2 codes, which no RFC 4646 request matches: take its first.
    const PoolAsciiString First =
        PickBestLanguage(Names->SupportedLanguages, true, {Names->SupportedLanguages});
    if (!EFI_ERROR(Names->GetDriverName(Names, First.CStr(), &Name))) return Name;
  }
  return nullptr;
}
