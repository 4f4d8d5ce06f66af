// The texts of pci and of its explanation of PCI Express capabilities.
#pragma once

#include "Debug1Strings.h"

namespace Debug1Str {
enum : EFI_STRING_ID {
  PciConfigError = 608,
  PciNoBridge = 610,
  PciReadError = 611,
  PciFunctionHeader = 612,
  PciListHeader = 613,
  PciListEntry = 614,
  PciListIds = 615,
  PcieCapId = 616,
  PcieNextCap = 617,
  PcieCapRegister = 618,
  PcieDeviceCapabilities = 619,
  PcieDeviceControl = 620,
  PcieDeviceStatus = 621,
  PcieLinkCapabilities = 622,
  PcieLinkControl = 623,
  PcieLinkStatus = 624,
  PcieSlotCapabilities = 625,
  PcieSlotControl = 626,
  PcieSlotStatus = 627,
  PcieRootControl = 628,
  PcieRootCapabilities = 629,
  PcieRootStatus = 630,
  PciVendorDevice = 631,
  PciRevision = 632,
  PciBist = 633,
  PciBistCapable = 634,
  PciBistIncapable = 635,
  PciCacheLine = 636,
  PciLatency = 637,
  PciHeaderType = 638,
  PciMultiFunction = 639,
  PciSingleFunction = 640,
  PciDevice = 641,
  PciP2pBridge = 642,
  PciCardBusBridge = 643,
  PciReservedHeader = 644,
  PciClass = 645,
  PciStatus = 673,
  PciStatusBit4 = 675,
  PciStatusBit5 = 677,
  PciStatusBit7 = 678,
  PciStatusBit8 = 692,
  PciDevsel = 693,
  PciDevselFast = 694,
  PciDevselMedium = 695,
  PciDevselSlow = 696,
  PciDevselReserved = 697,
  PciStatusBit11 = 698,
  PciStatusBit15 = 703,
  PciCommand = 704,
  PciCommandBit0 = 705,
  PcieAer = 745,
  PcieLinkControlCap = 746,
  PcieLinkDeclaration = 747,
  PcieLinkEntry = 748,
  PcieSerialNumber = 749,
  PciePowerBudgeting = 750,
  PcieAcs = 751,
  PcieEgressByte = 752,
  PcieLtr = 753,
  PcieAri = 754,
  PcieRcrb = 755,
  PcieVendorSpecific = 756,
  PcieDpa = 757,
  PcieDpaEntry = 758,
  PcieEventCollector = 759,
  PcieVirtualChannel = 760,
  PcieVirtualChannelItem = 761,
  PcieMulticast = 762,
  PcieResizableBar = 763,
  PcieTph = 764,
  PcieSecondary = 765,
};
}  // namespace Debug1Str

inline constexpr HiiText kPciTexts[] = {
    {Debug1Str::PciConfigError, u"%H%s%N: Handle protocol or configuration error.\r\n"},
    {Debug1Str::PciNoBridge, u"%H%s%N: Cannot find protocol interface for segment %x, bus %x.\r\n"},
    {Debug1Str::PciReadError, u"%H%s%N: Cannot read configuration data.\r\n"},
    {Debug1Str::PciFunctionHeader,
     u"%H  PCI Segment %02x Bus %02x Device %02x Func %02x%N [EFI %02x%02x%02x%02x00]\r\n"},
    {Debug1Str::PciListHeader, u"   Seg  Bus  Dev  Func\r\n   ---  ---  ---  ----\r\n"},
    {Debug1Str::PciListEntry, u"    %E%02x   %02x   %02x    %02x ==> %N"},
    {Debug1Str::PciListIds, u"\r\n             Vendor %04x Device %04x Prog Interface %x\r\n"},
    {Debug1Str::PcieCapId, u"CapID(%2x):          %E%02x%N"},
    {Debug1Str::PcieNextCap, u"            NextCap Ptr(%2x):    %E%02x%N\r\n"},
    {Debug1Str::PcieCapRegister, u"Cap Register(%2x):             %E%04x%N\r\n"},
    {Debug1Str::PcieDeviceCapabilities, u"Device Capabilities(%2x):      %E%08x%N\r\n"},
    {Debug1Str::PcieDeviceControl, u"Device Control(%2x):           %E%04x%N\r\n"},
    {Debug1Str::PcieDeviceStatus, u"Device Status(%2x):            %E%04x%N\r\n"},
    {Debug1Str::PcieLinkCapabilities, u"Link Capabilities(%2x):        %E%08x%N\r\n"},
    {Debug1Str::PcieLinkControl, u"Link Control(%2x):             %E%04x%N\r\n"},
    {Debug1Str::PcieLinkStatus, u"Link Status(%2x):              %E%04x%N\r\n"},
    {Debug1Str::PcieSlotCapabilities, u"Slot Capabilities(%2x):        %E%08x%N\r\n"},
    {Debug1Str::PcieSlotControl, u"Slot Control(%2x):             %E%04x%N\r\n"},
    {Debug1Str::PcieSlotStatus, u"Slot Status(%2x):              %E%04x%N\r\n"},
    {Debug1Str::PcieRootControl, u"Root Control(%2x):             %E%04x%N\r\n"},
    {Debug1Str::PcieRootCapabilities, u"Root Capabilities(%2x):        %E%04x%N\r\n"},
    {Debug1Str::PcieRootStatus, u"Root Status(%2x):              %E%08x%N\r\n"},
    {Debug1Str::PciVendorDevice, u"Vendor ID(%x): %E%04x%N     Device ID(%x): %E%04x%N\r\n"},
    {Debug1Str::PciRevision, u"Revision ID(%x): %E%02x%N "},
    {Debug1Str::PciBist, u"BIST(%02x): "},
    {Debug1Str::PciBistCapable, u"Capable,Return: %E%02x%N\r\n"},
    {Debug1Str::PciBistIncapable, u" Incapable\r\n"},
    {Debug1Str::PciCacheLine, u"Cache Line Size(%x): %E%02x%N                 "},
    {Debug1Str::PciLatency, u"Latency Timer(%x): %E%02x%N\r\n"},
    {Debug1Str::PciHeaderType, u"Header Type(%02x):    %E%02x%N, "},
    {Debug1Str::PciMultiFunction, u"Multi-function, "},
    {Debug1Str::PciSingleFunction, u"Single function, "},
    {Debug1Str::PciDevice, u"PCI device\r\n"},
    {Debug1Str::PciP2pBridge, u"P2P bridge\r\n"},
    {Debug1Str::PciCardBusBridge, u"CardBus bridge\r\n"},
    {Debug1Str::PciReservedHeader, u"Reserved\r\n"},
    {Debug1Str::PciClass, u"Class: "},
    {Debug1Str::PciStatus, u"Status(%x): %E%04x%N\r\n"},
    {Debug1Str::PciStatusBit4, u"  (04)New Capabilities linked list:   %E%d%N"},
    {Debug1Str::PciStatusBit5, u"  (05)66MHz Capable:                  %E%d%N\r\n"},
    {Debug1Str::PciStatusBit7, u"  (07)Fast Back-to-Back Capable:      %E%d%N"},
    {Debug1Str::PciStatusBit8, u"  (08)Master Data Parity Error:       %E%d%N\r\n"},
    {Debug1Str::PciDevsel, u"  (09)DEVSEL timing:           "},
    {Debug1Str::PciDevselFast, u"%E    Fast%N"},
    {Debug1Str::PciDevselMedium, u"%E  Medium%N"},
    {Debug1Str::PciDevselSlow, u"%E    Slow%N"},
    {Debug1Str::PciDevselReserved, u"%EReserved%N"},
    {698, u"  (11)Signaled Target Abort:          %E%d%N\r\n"},
    {699, u"  (12)Received Target Abort:          %E%d%N"},
    {700, u"  (13)Received Master Abort:          %E%d%N\r\n"},
    {701, u"  (14)Signaled System Error:          %E%d%N"},
    {Debug1Str::PciStatusBit15, u"  (15)Detected Parity Error:          %E%d%N\r\n"},
    {Debug1Str::PciCommand, u"Command(%x): %E%04x%N\r\n"},
    {705, u"  (00)I/O space access enabled:       %E%d%N"},
    {706, u"  (01)Memory space access enabled:    %E%d%N\r\n"},
    {707, u"  (02)Behave as bus master:           %E%d%N"},
    {708, u"  (03)Monitor special cycle enabled:  %E%d%N\r\n"},
    {709, u"  (04)Mem Write & Invalidate enabled: %E%d%N"},
    {710, u"  (05)Palette snooping is enabled:    %E%d%N\r\n"},
    {711, u"  (06)Assert PERR# when parity error: %E%d%N"},
    {712, u"  (07)Do address/data stepping:       %E%d%N\r\n"},
    {713, u"  (08)SERR# driver enabled:           %E%d%N"},
    {714, u"  (09)Fast back-to-back transact...:  %E%d%N\r\n\r\n"},
    {Debug1Str::PcieAer,
     u"  Advanced Error Reporting\r\n"
     u"    UncorrectableErrorStatus       %08x\r\n"
     u"    UncorrectableErrorMask         %08x\r\n"
     u"    UncorrectableErrorSeverity     %08x\r\n"
     u"    CorrectableErrorStatus         %08x\r\n"
     u"    CorrectableErrorMask           %08x\r\n"
     u"    AdvancedErrorCapAndControl     %08x\r\n"
     u"    HeaderLog1                     %08x\r\n"
     u"    HeaderLog2                     %08x\r\n"
     u"    HeaderLog3                     %08x\r\n"
     u"    HeaderLog4                     %08x\r\n"
     u"    RootErrorCommand               %08x\r\n"
     u"    RootErrorStatus                %08x\r\n"
     u"    ErrorSourceIdentification      %04x\r\n"
     u"    CorrectableErrorSourceIden     %04x\r\n"
     u"    TlpPrefixLog1                  %08x\r\n"
     u"    TlpPrefixLog2                  %08x\r\n"
     u"    TlpPrefixLog3                  %08x\r\n"
     u"    TlpPrefixLog4                  %08x\r\n"},
    {Debug1Str::PcieLinkControlCap,
     u"  Link Control\r\n"
     u"    RootComplexLinkCapabilities    %08x\r\n"
     u"    RootComplexLinkControl         %04x\r\n"
     u"    RootComplexLinkStatus          %04x\r\n"},
    {Debug1Str::PcieLinkDeclaration,
     u"  Link Declaration\r\n    ElementSelfDescription         %08x\r\n"},
    {Debug1Str::PcieLinkEntry, u"    LinkEntry[%x]                  %08x\r\n"},
    {Debug1Str::PcieSerialNumber,
     u"  Serial Number\r\n    SerialNumber                   %L16x\r\n"},
    {Debug1Str::PciePowerBudgeting,
     u"  Power Budgeting\r\n"
     u"    DataSelect                     %02x\r\n"
     u"    Data                           %08x\r\n"
     u"    PowerBudgetCapability          %02x\r\n"},
    {Debug1Str::PcieAcs,
     u"  ACS\r\n"
     u"    CapabilityRegister             %04x\r\n"
     u"    ControlRegister                %04x\r\n"},
    {Debug1Str::PcieEgressByte, u"    EgressControlVectorByte[%x]    %02x\r\n"},
    {Debug1Str::PcieLtr,
     u"  Latency Tolerance Reporting\r\n"
     u"    MaxSnoopLatency                %04x\r\n"
     u"    MaxNoSnoopLatency              %04x\r\n"},
    {Debug1Str::PcieAri,
     u"  ARI\r\n"
     u"    AriCapability                  %04x\r\n"
     u"    AriControl                     %04x\r\n"},
    {Debug1Str::PcieRcrb,
     u"  RCRB\r\n"
     u"    VendorId                       %04x\r\n"
     u"    DeviceId                       %04x\r\n"
     u"    RcrbCapabilities               %04x\r\n"
     u"    RcrbControl                    %04x\r\n"},
    {Debug1Str::PcieVendorSpecific,
     u"  VendorSpecific\r\n    VendorSpecificHeader           %04x\r\n"},
    {Debug1Str::PcieDpa,
     u"  DPA\r\n"
     u"    DpaCapability                  %04x\r\n"
     u"    DpaLatencyIndicator            %04x\r\n"
     u"    DpaStatus                      %04x\r\n"
     u"    DpaControl                     %04x\r\n"},
    {Debug1Str::PcieDpaEntry, u"    DpaPowerAllocationArray[%x]    %02x\r\n"},
    {Debug1Str::PcieEventCollector,
     u"  Event Collector Endpoint Association\r\n"
     u"    AssociationBitmap              %04x\r\n"},
    {Debug1Str::PcieVirtualChannel,
     u"  Virtual (Multi) Channel Capability\r\n"
     u"    ExtendedVcCount                %08x\r\n"
     u"    PortCapability1                %08x\r\n"
     u"    PortCapability2                %08x\r\n"
     u"    ArbitrationTableOffset         %08x\r\n"
     u"    PortVcControl                  %04x\r\n"
     u"    PortVcStatus                   %04x\r\n"},
    {Debug1Str::PcieVirtualChannelItem,
     u"  Virtual Channel Capability Extended Item[%x]\r\n"
     u"    ResourceCapability             %08x\r\n"
     u"    ArbitrationTableOffset         %08x\r\n"
     u"    ResourceControl                %08x\r\n"
     u"    ResourceStatus                 %04x\r\n"},
    {Debug1Str::PcieMulticast,
     u"  MultiCast Capability\r\n"
     u"    MultiCastCapability            %04x\r\n"
     u"    MulticastControl               %04x\r\n"
     u"    McBaseAddress                  %L16x\r\n"
     u"    McReceiveAddress               %L16x\r\n"
     u"    McBlockAll                     %L16x\r\n"
     u"    McBlockUntranslated            %L16x\r\n"
     u"    McOverlayBar                   %L16x\r\n"},
    {Debug1Str::PcieResizableBar,
     u"  Resizeable Bar Capability [%x]\r\n"
     u"    ResizableBarCapability         %08x\r\n"
     u"    ResizableBarControl            %04x\r\n"},
    {Debug1Str::PcieTph,
     u"  TPH\r\n"
     u"    TphRequesterCapability         %08x\r\n"
     u"    TphRequesterControl            %04x\r\n"
     u"    TphTable (optional):\r\n"},
    {Debug1Str::PcieSecondary,
     u"  Secondary PCI Express Extended Capability\r\n"
     u"    LinkControl3                   %08x\r\n"
     u"    LaneErrorStatus                %08x\r\n"
     u"    EqualizationControl:\r\n"},
    {Debug1Str::HelpPci,
     WithCrLf(uR"(.TH pci 0 "Lists PCI functions or shows one's configuration space."
.SH NAME
Lists the PCI functions, or dumps and explains the configuration space of one.
.SH SYNOPSIS
PCI [Bus Dev [Func] [-s Seg] [-i [-ec ID]]]
.SH OPTIONS
  Bus, Dev, Func - The function, hexadecimal (function 0 by default).
  -s             - The segment, hexadecimal (0 by default).
  -i             - Explains the header and the PCI Express capabilities.
  -ec            - Explains only the extended capability of this ID.
.SH EXAMPLES
  * Shell> pci
  * Shell> pci 0 3 0 -i
)")},
};
