// The display names of GUIDs: the built-in table and the names registered at run time. The names
// are strings of the library's own package, which enters the HII database at the first lookup.
#include <utility>

#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiStringBuilder.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/UnicodeCollation.h>

#include "DumpTemplates.h"

namespace {

struct GuidName {
  HiiLiteral Name;
  EFI_GUID Guid;  // All zeros where the GUID is not known here: such a row is never matched.
};

// In the order in which the shell has always listed them. A GUID that appears twice answers with
// its first name. The protocols of an emulator's host interfaces come first, so that a dump of
// such a firmware reads; then the protocols and GUIDs of the UEFI and PI specifications.
constexpr GuidName kKnownGuids[] = {
    {u"WinNTThunk", "58C518B1-76F3-11D4-BCEA-0080C73C8881"_guid},
    {u"WinNTDriverIO", "96EB4AD6-A32A-11D4-BCFD-0080C73C8881"_guid},
    {u"WinNTSerialPort", "0C95A93D-A006-11D4-BCFA-0080C73C8881"_guid},
    {u"LoadedImage", "5B1B31A1-9562-11D2-8E3F-00A0C969723B"_guid},
    {u"DevicePath", "09576E91-6D3F-11D2-8E39-00A0C969723B"_guid},
    {u"ImageDevicePath", "BC62157E-3E33-4FEC-9920-2D3B36D750DF"_guid},
    {u"DevicePathUtilities", "0379BE4E-D706-437D-B037-EDB82FB772A4"_guid},
    {u"DevicePathToText", "8B843E20-8132-4852-90CC-551A4E4A7F1C"_guid},
    {u"DevicePathFromText", "05C99A21-C70F-4AD2-8A5F-35DF3343F51E"_guid},
    {u"DevicePathPCAnsi", "E0C14753-F9BE-11D2-9A0C-0090273FC14D"_guid},
    {u"DevicePathVT100", "DFA66065-B419-11D3-9A2D-0090273FC14D"_guid},
    {u"DevicePathVT100+", "7BAEC70B-57E0-4C76-8E87-2F9E28088343"_guid},
    {u"DevicePathVTUTF8", "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"_guid},
    {u"DriverBinding", "18A031AB-B443-4D1A-A5C0-0C09261E9F71"_guid},
    {u"PlatformOverride", "6B30C738-A391-11D4-9A3B-0090273FC14D"_guid},
    {u"BusSpecificDriverOverride", "3BC1B285-8A15-4A82-AABF-4D7D13FB3265"_guid},
    {u"DriverDiagnostics", "0784924F-E296-11D4-9A49-0090273FC14D"_guid},
    {u"DriverDiagnostics2", "4D330321-025F-4AAC-90D8-5ED900173B63"_guid},
    {u"ComponentName", "107A772C-D5E1-11D4-9A46-0090273FC14D"_guid},
    {u"ComponentName2", "6A7A5CFF-E8D9-4F70-BADA-75AB3025CE14"_guid},
    {u"PlatformtoDriverConfiguration", {}},
    {u"SupportedEfiSpecVersion", "5C198761-16A8-4E69-972C-89D67954F81D"_guid},
    {u"SimpleTextIn", "387477C1-69C7-11D2-8E39-00A0C969723B"_guid},
    {u"SimpleTextInEx", "DD9E7534-7762-4698-8C14-F58517A625AA"_guid},
    {u"SimpleTextOut", "387477C2-69C7-11D2-8E39-00A0C969723B"_guid},
    {u"SimplePointer", "31878C87-0B75-11D5-9A4F-0090273FC14D"_guid},
    {u"AbsolutePointer", "8D59D32B-C655-4AE9-9B15-F25904992A43"_guid},
    {u"SerialIO", "BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD"_guid},
    {u"GraphicsOutput", "9042A9DE-23DC-4A38-96FB-7ADED080516A"_guid},
    {u"EDIDDiscovered", "1C0C34F6-D380-41FA-A049-8AD06C1A66AA"_guid},
    {u"EDIDActive", "BD8C1056-9F36-44EC-92A8-A6337F817986"_guid},
    {u"EDIDOverride", "48ECB431-FB72-45C0-A922-F458FE040BD5"_guid},
    {u"ConsoleIn", "D3B36F2B-D551-11D4-9A46-0090273FC14D"_guid},
    {u"ConsoleOut", "D3B36F2C-D551-11D4-9A46-0090273FC14D"_guid},
    {u"StdErr", "D3B36F2D-D551-11D4-9A46-0090273FC14D"_guid},
    {u"LoadFile", "56EC3091-954C-11D2-8E3F-00A0C969723B"_guid},
    {u"LoadFile2", "4006C0C1-FCB3-403E-996D-4A6C8724E06D"_guid},
    {u"SimpleFileSystem", "964E5B22-6459-11D2-8E39-00A0C969723B"_guid},
    {u"TapeIO", "1E93E633-D65A-459E-AB84-93D9EC266D18"_guid},
    {u"DiskIO", "CE345171-BA0B-11D2-8E4F-00A0C969723B"_guid},
    {u"BlockIO", "964E5B21-6459-11D2-8E39-00A0C969723B"_guid},
    {u"UnicodeCollation", "1D85CD7F-F43D-11D2-9A0C-0090273FC14D"_guid},
    {u"UnicodeCollation2", "A4C751FC-23AE-4C3E-92E9-4964CF63F349"_guid},
    {u"PCIRootBridgeIO", "2F707EBB-4A1A-11D4-9A38-0090273FC14D"_guid},
    {u"PCIIO", "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"_guid},
    {u"SCSIPassThru", {}},
    {u"SCSIIO", "932F47E6-2362-4002-803E-3CD54B138F85"_guid},
    {u"ExtendedSCSIPassThru", "143B7632-B81B-4CB7-ABD3-B625A5B9BFFE"_guid},
    {u"iSCSIInitiatorName", {}},
    {u"USBIO", "2B2F68D6-0CD2-44CF-8E8B-BBA20B1B5B75"_guid},
    {u"USBHostControler", "F5089266-1AA0-4953-97D8-562F8A73B519"_guid},
    {u"USBHostController2", "3E745226-9818-45B6-A2AC-D7CD0E8BA2BC"_guid},
    {u"DebugSupport", "2755590C-6F3C-42FA-9EA4-A3BA543CDA25"_guid},
    {u"DebugPort", "EBA4E8D2-3858-41EC-A281-2647BA9660D0"_guid},
    {u"Decompress", "D8117CFE-94A6-11D4-9A3A-0090273FC14D"_guid},
    {u"AcpiTable", "FFE06BDD-6107-46A6-7BB2-5A9C7EC5275C"_guid},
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
    {u"DHCPv4ServiceBinding", "9D9A39D8-BD42-4A73-A4D5-8EE94BE11380"_guid},
    {u"DHCPv4", "8A219718-4EF5-4761-91C8-C0F04BDA9E56"_guid},
    {u"TCPv4ServiceBinding", "00720665-67EB-4A99-BAF7-D3C33A1C7CC9"_guid},
    {u"TCPv4", "65530BC7-A359-410F-B010-5AADC7EC2B62"_guid},
    {u"IPv4ServiceBinding", "C51711E7-B4BF-404A-BFB8-0A048EF1FFE4"_guid},
    {u"IPv4", "41D94CD2-35B6-455A-8258-D4E51334AADD"_guid},
    {u"IPv4Config", {}},
    {u"IPv4Config2", "5B446ED1-E30B-4FAA-871A-3654ECA36080"_guid},
    {u"UDPv4ServiceBinding", {}},
    {u"UDPv4", {}},
    {u"MTFTPv4ServiceBinding", {}},
    {u"MTFTPv4", {}},
    {u"AuthenticationInfo", {}},
    {u"HashServiceBinding", {}},
    {u"Hash", {}},
    {u"HIIFont", "E9CA4775-8657-47FC-97E7-7ED65A084324"_guid},
    {u"HIIString", "0FD96974-23AA-4CDC-B9CB-98D17750322A"_guid},
    {u"HIIImage", "31A6406A-6BDF-4E46-B2A2-EBAA89C40920"_guid},
    {u"HIIDatabase", "EF9FC172-A1B2-4693-B327-6D32FC416042"_guid},
    {u"HIIConfigRouting", "587E72D7-CC50-4F79-8209-CA291FC1A10F"_guid},
    {u"HIIConfigAccess", "330D4706-F2A0-4E4F-A369-B66FA8D54385"_guid},
    {u"HIIFormBrowser2", "B9D4C360-BCFB-4F9B-9298-53C136982258"_guid},
    {u"DriverFamilyOverride", "B1EE129E-DA36-4181-91F8-04A4923766A7"_guid},
    {u"Pcd", "11B34006-D85B-4D0A-A290-D5A571310EF7"_guid},
    {u"Tcg", "F541796D-A62E-4954-A775-9584F61B9CDD"_guid},
    {u"HiiPackageList", "6A1EE763-D47A-43B4-AABE-EF1DE2AB56FC"_guid},
    {u"ShellInterface", "47C7B223-C42A-11D2-8E57-00A0C969723B"_guid},
    {u"ShellEnvironment2", "47C7B221-C42A-11D2-8E57-00A0C969723B"_guid},
    {u"ShellEnvironment", "47C7B221-C42A-11D2-8E57-00A0C969723B"_guid},
    {u"DeviceIO", "AF6AC311-84C3-11D2-8E3C-00A0C969723B"_guid},
    {u"UGADraw", "982C298B-F4FA-41CB-B838-77AA688FB839"_guid},
    {u"UGAIO", "61A4D49E-6F68-4F1B-B922-A86EED0B07A2"_guid},
    {u"EFISystemPartition", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"_guid},
    {u"LegacyMBR", "024DEE41-33E7-11D3-9D69-0008C781F39F"_guid},
    {u"DriverConfiguration", "107A772B-D5E1-11D4-9A46-0090273FC14D"_guid},
    {u"DriverConfiguration2", "BFD7DC1D-24F1-40D9-82E7-2E09BB6B4EBE"_guid},
    {u"ISAIO", "7EE2BD44-3DA0-11D4-9A38-0090273FC14D"_guid},
    {u"ISAACPI", "64A892DC-5561-4536-92C7-799BFC183355"_guid},
    {u"FileInfo", "09576E92-6D3F-11D2-8E39-00A0C969723B"_guid},
    {u"FileSystemInfo", "09576E93-6D3F-11D2-8E39-00A0C969723B"_guid},
    {u"EFIGlobalVariable", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"_guid},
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
    {u"DriverHealth", "2A534210-9280-41D8-AE79-CADA01A2B127"_guid},
    {u"DeferredImageLoad", "15853D7C-3DDF-43E0-A1CB-EBF85B8F872C"_guid},
    {u"UserCredential", {}},
    {u"UserManager", {}},
    {u"AtaPassThru", "1D3DE7F0-0807-424F-AA69-11A54E19A46F"_guid},
    {u"FirmwareManagement", "86C77A67-0B97-4633-A187-49104D0685C7"_guid},
    {u"IpSec", {}},
    {u"IpSec2", {}},
    {u"Kms", {}},
    {u"BlockIo2", "A77B2472-E282-4E9F-A245-C2C0E27BBCC1"_guid},
    {u"StorageSecurityCommand", "C88B0B6D-0DFC-49A7-9CB4-49074B4C3A78"_guid},
    {u"UserCredential2", {}},
    {u"DiskIO2", "151C8EAE-7F2C-472C-9E54-9828194F6A88"_guid},
    {u"AdapterInfo", "E5DD1403-D622-C24E-8488-C71B17F5E802"_guid},
    {u"TlsServiceBinding", {}},
    {u"Tls", {}},
    {u"TlsConfiguration", {}},
    {u"SupplicantServiceBinding", {}},
    {u"Supplicant", {}},
    {u"WiFi2", {}},
    {u"RamDisk", "AB38A0DF-6873-44A9-87E6-D4EB56148449"_guid},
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
    {u"PartitionInfo", "8CF2F62C-BC9B-4821-808D-EC9EC421A1A0"_guid},
    {u"HiiPopup", "4311EDC0-6054-46D4-9E40-893EA952FCCC"_guid},
    {u"IdeControllerInit", {}},
    {u"DiskInfo", "D432A67F-14DC-484B-B3BB-3F0291849327"_guid},
    {u"BdsArch", "665E3FF6-46CC-11D4-9A38-0090273FC14D"_guid},
    {u"CpuArch", "26BACCB1-6F42-11D4-BCE7-0080C73C8881"_guid},
    {u"MetronomeArch", "26BACCB2-6F42-11D4-BCE7-0080C73C8881"_guid},
    {u"MonotonicCounterArch", "1DA97072-BDDC-4B30-99F1-72A0B56FFF2A"_guid},
    {u"RealTimeClockArch", "27CFAC87-46CC-11D4-9A38-0090273FC14D"_guid},
    {u"ResetArch", "27CFAC88-46CC-11D4-9A38-0090273FC14D"_guid},
    {u"RuntimeArch", "B7DFB4E1-052F-449F-87BE-9818FC91B733"_guid},
    {u"SecurityArch", "A46423E3-4617-49F1-B9FF-D1BFA9115839"_guid},
    {u"TimerArch", "26BACCB3-6F42-11D4-BCE7-0080C73C8881"_guid},
    {u"VariableWriteArch", "6441F818-6362-4E44-B570-7DBA31DD2453"_guid},
    {u"VariableArch", "1E5668E2-8481-11D4-BCF1-0080C73C8881"_guid},
    {u"SecurityPolicy", {}},
    {u"WatchdogTimerArch", "665E3FF5-46CC-11D4-9A38-0090273FC14D"_guid},
    {u"SmartCardReader", "D2B2B828-0826-48A7-B3DF-983C006024F0"_guid},
    {u"SmbusHc", {}},
    {u"FirmwareVolume2", "220E73B6-6BDB-4413-8405-B974B108619A"_guid},
    {u"FirmwareVolumeBlock", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"_guid},
    {u"CapsuleArch", "5053697E-2CBC-4819-90D9-0580DEEE5754"_guid},
    {u"MpService", "3FDDA605-A76E-4F46-AD29-12F4531B3D08"_guid},
    {u"PciHostBridgeResourceAllocation", {}},
    {u"PciPlatform", {}},
    {u"PciOverride", {}},
    {u"PciEnumerationComplete", {}},
    {u"IncompatiblePciDeviceSupport", {}},
    {u"PciHotPlugInit", {}},
    {u"PciHotPlugRequest", {}},
    {u"Smbios", "03583FF6-CB36-4940-947E-B9B39F4AFAF7"_guid},
    {u"S3SaveState", {}},
    {u"S3SmmSaveState", {}},
    {u"RscHandler", {}},
    {u"SmmRscHandler", {}},
    {u"AcpiSdt", "EB97088E-CFDF-49C6-BE4B-D906A5B20E86"_guid},
    {u"Sio", {}},
    {u"SmmCpuIo2", "3242A9D8-CE70-4AA0-955D-5E7B140DE4D2"_guid},
    {u"SmmBase2", "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"_guid},
    {u"SmmAccess2", "C2702B74-800C-4131-8746-8FB5B89CE4AC"_guid},
    {u"SmmControl2", "843DC720-AB1E-42CB-9357-8A0078F3561B"_guid},
    {u"SmmConfig", {}},
    {u"SmmReadyToLock", {}},
    {u"DxeSmmReadyToLock", {}},
    {u"SmmCommunication", "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"_guid},
    {u"SmmStatusCode", {}},
    {u"SmmCpu", "EB346B97-975F-4A9F-8B22-F8E92BB3D569"_guid},
    {u"SmmPCIRootBridgeIO", {}},
    {u"SmmSwDispatch2", {}},
    {u"SmmSxDispatch2", "456D2859-A84B-4E47-A2EE-3276D886997D"_guid},
    {u"SmmPeriodicTimerDispatch2", {}},
    {u"SmmUsbDispatch2", {}},
    {u"SmmGpiDispatch2", {}},
    {u"SmmStandbyButtonDispatch2", {}},
    {u"SmmPowerButtonDispatch2", {}},
    {u"SmmIoTrapDispatch2", {}},
    {u"Pcd", "13A3F0F6-264A-3EF0-F2E0-DEC512342F34"_guid},
    {u"FirmwareVolumeBlock2", "8F644FA9-E850-4DB1-9CE2-0B44698E8DA4"_guid},
    {u"CpuIo2", {}},
    {u"LegacyRegion2", {}},
    {u"Security2Arch", "94AB2F58-1438-4EF1-9152-18941A3A0E68"_guid},
    {u"SmmEndOfDxe", {}},
    {u"IsaHc", {}},
    {u"IsaHcServiceBinding", {}},
    {u"SioControl", {}},
    {u"GetPcdInfo", "FD0F4478-0EFD-461D-BA2D-E58C45FD5F5E"_guid},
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
    {u"Dns4ServiceBinding", "B625B186-E063-44F7-8905-6A74DC6F52B4"_guid},
    {u"Dns4", "AE3D28CC-E05B-4FA1-A011-7EB55A3F1401"_guid},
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
    {u"MmSxDispatch", "456D2859-A84B-4E47-A2EE-3276D886997D"_guid},
    {u"MmSwDispatch", {}},
    {u"MmPciRootBridgeIo", {}},
    {u"MmCpu", "EB346B97-975F-4A9F-8B22-F8E92BB3D569"_guid},
    {u"MmStatusCode", {}},
    {u"DxeMmReadyToLock", {}},
    {u"MmConfiguration", {}},
    {u"MmReadyToLock", {}},
    {u"MmControl", "843DC720-AB1E-42CB-9357-8A0078F3561B"_guid},
    {u"MmAccess", "C2702B74-800C-4131-8746-8FB5B89CE4AC"_guid},
    {u"MmBase", "F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"_guid},
    {u"MmCpuIo", "3242A9D8-CE70-4AA0-955D-5E7B140DE4D2"_guid},
    {u"MmRscHandler", {}},
    {u"MmCommunication", "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"_guid},
    {u"ShellParameters", "752F3136-4E16-4FDC-A22A-E5F46812F4CA"_guid},
    {u"Shell", "6302D008-7F9B-4F30-87AC-60C9FEF5DA4E"_guid},
    {u"ShellDynamicCommand", "3C7200E9-005F-4EA4-87DE-A3DFAC8A27C3"_guid},
    {u"GetPcdInfoProtocol", "5BE40F57-FA68-4610-BBBF-E9C5FCDAD365"_guid},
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
