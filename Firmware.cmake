# The images of the two builds, in the order in which they lie in their volumes: smm has SMRAM
# support, plain has none. CMake/Images.cmake explains a row.

# What images wait for, each checked against the header that defines it.
corvat_header_guid(PcdPpi 06E81C58-4AD7-44BC-8390-F10265F72480 Ppi/Pcd.h PCD_PPI::kGuid)
corvat_header_guid(PcdProtocol 11B34006-D85B-4D0A-A290-D5A571310EF7 Protocol/Pcd.h
  PCD_PROTOCOL::kGuid)
corvat_header_guid(RscHandlerPpi 0065D394-9951-4144-82A3-0AFC8579C251 Ppi/ReportStatusCodeHandler.h
  EFI_PEI_RSC_HANDLER_PPI::kGuid)
corvat_header_guid(MasterBootModePpi 7408D748-FC8C-4EE6-9288-C4BEC092A410 Ppi/MasterBootMode.h
  EFI_PEI_MASTER_BOOT_MODE_PPI::kGuid)
corvat_header_guid(SafeWriteDonePpi 1D3E9CB8-43AF-490B-830A-3516AA532047 Guid/FtwJournal.h
  FTW_LAST_WRITE_DATA::kGuid)
corvat_header_guid(DevicePathUtilities 0379BE4E-D706-437D-B037-EDB82FB772A4
  Protocol/DevicePathUtilities.h EFI_DEVICE_PATH_UTILITIES_PROTOCOL::kGuid)
corvat_header_guid(PciRootBridgeIo 2F707EBB-4A1A-11D4-9A38-0090273FC14D Protocol/PciRootBridgeIo.h
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid)
corvat_header_guid(SmmAccess2 C2702B74-800C-4131-8746-8FB5B89CE4AC Protocol/SmmAccess2.h
  EFI_SMM_ACCESS2_PROTOCOL::kGuid)
corvat_header_guid(SmmControl2 843DC720-AB1E-42CB-9357-8A0078F3561B Protocol/SmmControl2.h
  EFI_SMM_CONTROL2_PROTOCOL::kGuid)
corvat_header_guid(MpServices 3FDDA605-A76E-4F46-AD29-12F4531B3D08 Protocol/MpServices.h
  EFI_MP_SERVICES_PROTOCOL::kGuid)
corvat_header_guid(MmCoreMailbox 40E15CF0-CA2C-4385-9167-3B985886865F Protocol/MmCoreMailbox.h
  MM_CORE_MAILBOX::kGuid)
corvat_header_guid(HiiDatabaseProtocol EF9FC172-A1B2-4693-B327-6D32FC416042 Protocol/HiiDatabase.h
  EFI_HII_DATABASE_PROTOCOL::kGuid)
corvat_header_guid(MmCommunication C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332 Protocol/MmCommunication.h
  EFI_MM_COMMUNICATION_PROTOCOL::kGuid)
corvat_header_guid(MmVariableReadReady ED32D533-99E6-4209-9CC0-2D72CDD998A7
  Guid/MmVariableCommunication.h kMmVariableReadReadyGuid)
corvat_header_guid(MmVariableWriteReady 93BA1826-DFFB-45DD-82A7-E7DCAA3BBDF3
  Guid/MmVariableCommunication.h kMmVariableWriteReadyGuid)
corvat_header_guid(HiiConfigRouting 587E72D7-CC50-4F79-8209-CA291FC1A10F Protocol/HiiConfigRouting.h
  EFI_HII_CONFIG_ROUTING_PROTOCOL::kGuid)
corvat_header_guid(FormBrowser2 B9D4C360-BCFB-4F9B-9298-53C136982258 Protocol/FormBrowser2.h
  EFI_FORM_BROWSER2_PROTOCOL::kGuid)
corvat_header_guid(VariableArch 1E5668E2-8481-11D4-BCF1-0080C73C8881 Protocol/VariableArch.h
  kVariableArchProtocolGuid)
corvat_header_guid(VariableWriteArch 6441F818-6362-4E44-B570-7DBA31DD2453 Protocol/VariableArch.h
  kVariableWriteArchProtocolGuid)
corvat_header_guid(HiiStringProtocol 0FD96974-23AA-4CDC-B9CB-98D17750322A Protocol/HiiString.h
  EFI_HII_STRING_PROTOCOL::kGuid)
corvat_header_guid(DeferredProcedureCall 480F8AE9-0C46-4AA9-BC89-DB9FBA619806 Protocol/Dpc.h
  EFI_DPC_PROTOCOL::kGuid)

# Files whose GUID their own code knows.
corvat_header_guid(FrontDeskFile 462CAA21-7614-4503-836E-8AB6F4662331 Library/BootManagerLib.h
  kFrontDeskFileGuid)
corvat_header_guid(MemDiskFile 28A03FF4-12B3-4305-A417-BB1A4F94081E
  VexModulePkg/Universal/Disk/MemDiskDxe/MemDisk.h kMemDiskDriverGuid)

# The PEI volume.
corvat_flash_file(PeiFoundation GUID 52C05B14-0B98-496C-BC3B-04B50211D680 BUILDS ALL)
corvat_flash_file(ConfigDbPei GUID 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50 APRIORI BUILDS ALL)
corvat_flash_file(StatusRouterPei APRIORI BUILDS ALL)
corvat_flash_file(StatusSinkPei DEPEX ${RscHandlerPpi} BUILDS ALL)
corvat_flash_file(BoardInitPei DEPEX ${PcdPpi} BUILDS smm)
corvat_flash_file(BoardInitPeiPlain DEPEX ${PcdPpi} BUILDS plain)
corvat_flash_file(SmramGatePei DEPEX ${MasterBootModePpi} BUILDS smm)
corvat_flash_file(SafeWritePei BUILDS ALL)
corvat_flash_file(NvReadPei DEPEX ${SafeWriteDonePpi} BUILDS ALL)
corvat_flash_file(ApStartupPei DEPEX ${MasterBootModePpi} BUILDS ALL)
# After BoardInitPei, which clears the lock-box table of the plain build.
corvat_flash_file(WakePathPei DEPEX ${MasterBootModePpi} BUILDS smm)
corvat_flash_file(WakePathPeiPlain DEPEX ${MasterBootModePpi} BUILDS plain)
corvat_flash_file(DxeIpl DEPEX ${MasterBootModePpi} BUILDS ALL)

# The DXE volume.
corvat_flash_file(DxeCore GUID D2537E37-ACDF-4215-A32E-4E24488116A0 BUILDS ALL)
corvat_flash_file(ConfigDbDxe GUID 80CF7257-87AB-47F9-A3FE-D50B76D89541 APRIORI BUILDS ALL)
corvat_flash_file(RuntimeDxe GUID 94924575-B992-4609-989D-33921B7B4F4D APRIORI BUILDS ALL)
# The device path library of every other image finds the utilities when the image starts.
corvat_flash_file(DevicePathDxe APRIORI BUILDS ALL)
# The system table's console exists before any driver that might print.
corvat_flash_file(ConSplitterDxe APRIORI BUILDS ALL)
corvat_flash_file(SerialPortDxe BUILDS ALL)
# The processor's memory and port accesses, for the shell's mm and hexedit.
corvat_flash_file(CpuIo2Dxe BUILDS ALL)
# Expands the UEFI compressed format, for option ROMs and the shell's efidecompress.
corvat_flash_file(DecompressDxe BUILDS ALL)
corvat_flash_file(TerminalDxe DEPEX ${DevicePathUtilities} BUILDS ALL)
corvat_flash_file(PciBusDxe DEPEX ${DevicePathUtilities} ${PcdProtocol} BUILDS ALL)
corvat_flash_file(VirtioBlkDxe DEPEX ${DevicePathUtilities} BUILDS ALL)
# The network stack: deferred calls, the NIC, then the services that share it.
corvat_flash_file(DpcDxe BUILDS ALL)
corvat_flash_file(VirtioNetDxe DEPEX ${DevicePathUtilities} BUILDS ALL)
# The VLAN list is a variable.
corvat_flash_file(ManagedNetworkDxe
  DEPEX ${DevicePathUtilities} ${DeferredProcedureCall} ${VariableArch} ${VariableWriteArch}
  BUILDS ALL)
corvat_flash_file(ArpDxe DEPEX ${DeferredProcedureCall} BUILDS ALL)
# IPv4 on each controller with both the managed network and ARP. Its configuration is a variable
# and a page, and its completions are deferred calls.
corvat_flash_file(Inet4Dxe
  DEPEX ${DevicePathUtilities} ${DeferredProcedureCall} ${HiiStringProtocol}
        ${HiiDatabaseProtocol} ${HiiConfigRouting} ${VariableWriteArch}
  BUILDS ALL)
# Above IPv4, whose children carry their traffic; they start on each controller that has it.
corvat_flash_file(Dhcp4Dxe BUILDS ALL)
# A configured TCP child carries a device path.
corvat_flash_file(Tcp4Dxe DEPEX ${DevicePathUtilities} BUILDS ALL)
corvat_flash_file(Dns4Dxe BUILDS ALL)
# The iSCSI initiator, on each controller with TCP. Its attempts are variables and a page; the PM
# timer that its CHAP challenges draw on is found through the configuration database.
corvat_flash_file(SanInitiatorDxe
  DEPEX ${DevicePathUtilities} ${HiiStringProtocol} ${HiiDatabaseProtocol} ${HiiConfigRouting}
        ${PcdProtocol} ${VariableWriteArch}
  BUILDS ALL)
# QEMU describes the PCI windows in its tables as the BARs are when it is asked for them.
corvat_flash_file(AcpiDxe DEPEX ${PciRootBridgeIo} BUILDS ALL)
corvat_flash_file(SmbiosDxe BUILDS ALL)
# Saves for an S3 wake, at the end of DXE, what the wake path of the build without SMRAM restores.
corvat_flash_file(S3SaveDxe DEPEX ${PcdProtocol} BUILDS plain)
corvat_flash_file(UnicodeCollationDxe BUILDS ALL)
corvat_flash_file(QemuVideoDxe DEPEX ${DevicePathUtilities} ${PcdProtocol} BUILDS ALL)
corvat_flash_file(StatusCodeDxe APRIORI BUILDS ALL)
corvat_flash_file(HiiDatabase DEPEX ${DevicePathUtilities} BUILDS ALL)
# Setup pages wait for the browser, which they call.
corvat_flash_file(MemDiskDxe GUID ${MemDiskFile}
  DEPEX ${DevicePathUtilities} ${HiiDatabaseProtocol} ${HiiConfigRouting} ${FormBrowser2} BUILDS ALL)
corvat_flash_file(KeyEnrollDxe GUID F0E6A44F-7195-41C3-AC64-54F202CD0A21
  DEPEX ${DevicePathUtilities} ${HiiDatabaseProtocol} ${HiiConfigRouting} ${FormBrowser2}
  ${VariableArch} ${VariableWriteArch} BUILDS ALL)
corvat_flash_file(HealthPanelDxe
  DEPEX ${DevicePathUtilities} ${HiiDatabaseProtocol} ${HiiConfigRouting} BUILDS ALL)
# Binds to network controllers with VLANs, which the network drivers give.
corvat_flash_file(VlanSetupDxe
  DEPEX ${DevicePathUtilities} ${HiiStringProtocol} ${HiiDatabaseProtocol} ${HiiConfigRouting}
        ${VariableWriteArch}
  BUILDS ALL)
# Before the display driver is connected, which reads the resolution that this sets.
corvat_flash_file(BoardSetupDxe
  DEPEX ${PcdProtocol} ${HiiDatabaseProtocol} ${HiiConfigRouting} ${VariableArch} ${VariableWriteArch}
  BUILDS ALL)
# Disks on SCSI channels, such as those that the iSCSI initiator logs in to.
corvat_flash_file(ScsiDxe DEPEX ${DevicePathUtilities} BUILDS ALL)
corvat_flash_file(PartitionDxe DEPEX ${DevicePathUtilities} BUILDS ALL)
corvat_flash_file(FatDxe DEPEX ${DevicePathUtilities} BUILDS ALL)
# MM: SMRAM, the processors and the MMI come first; the loader starts the MM foundation outside MM,
# which starts the processor driver, and the other MM drivers inside an MMI once communication is
# there.
corvat_flash_file(SmmAccessDxe DEPEX ${PcdProtocol} BUILDS smm)
# The plain build runs the same MM drivers in a block of runtime memory. Its MMI is a call, which
# MmDirectCall, the first MM driver, offers once the loader has started the foundation.
corvat_flash_file(SmmAccessDxePlain BUILDS plain)
corvat_flash_file(MpServicesDxe DEPEX ${PcdProtocol} BUILDS smm)
corvat_flash_file(SmiTriggerDxe DEPEX ${PcdProtocol} BUILDS smm)
corvat_flash_file(MmIpl DEPEX ${SmmAccess2} ${SmmControl2} ${MpServices} ${PcdProtocol} BUILDS smm)
corvat_flash_file(MmIplPlain DEPEX ${SmmAccess2} ${PcdProtocol} BUILDS plain)
corvat_flash_file(MmCommunicationDxe DEPEX ${MmCoreMailbox} ${SmmControl2} BUILDS ALL)
corvat_flash_file(MmCore BUILDS ALL)
# Once NvStoreMm has started in MM and said that reads and writes may be forwarded.
corvat_flash_file(VariableForwarder DEPEX ${MmCommunication} ${MmVariableReadReady}
  ${MmVariableWriteReady} BUILDS ALL)
# Asked for before every ordinary boot, when the drivers' health is looked at.
corvat_flash_file(FormBrowser DEPEX ${HiiDatabaseProtocol} BUILDS ALL)
# After the browser, which takes its hot keys; the browser finds it when a form is shown.
corvat_flash_file(FormRenderer
  DEPEX ${DevicePathUtilities} ${HiiDatabaseProtocol} ${HiiConfigRouting} ${FormBrowser2}
  BUILDS ALL)
# The DXE core enters it when the dispatch is done.
corvat_flash_file(BootManager DEPEX ${DevicePathUtilities} BUILDS ALL)
# An application: the boot manager offers it as a boot option; nothing dispatches it.
corvat_flash_file(Shell BUILDS ALL)
# The boot manager registers it, hidden, and opens it when nothing boots. The plain build's offers
# legacy boot options; the smm build's warm-resets when a boot changed the memory-type table.
corvat_flash_file(FrontDesk GUID ${FrontDeskFile} BUILDS plain)
corvat_flash_file(FrontDeskWarmReset GUID ${FrontDeskFile} BUILDS smm)

# MM drivers, which the MM foundation dispatches in this order.
corvat_flash_file(MmProcessorCore BUILDS smm)
corvat_flash_file(MmDirectCall BUILDS plain)
corvat_flash_file(PortAccessMm BUILDS smm)
corvat_flash_file(FlashBlockMm BUILDS ALL)
corvat_flash_file(SafeWriteMm BUILDS ALL)
corvat_flash_file(NvStoreMm BUILDS ALL)
corvat_flash_file(MmSealVault BUILDS smm)
corvat_flash_file(HotAddMm BUILDS smm)

corvat_firmware_builds()
