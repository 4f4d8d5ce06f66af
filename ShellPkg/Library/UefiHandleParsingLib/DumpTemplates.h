// The templates of the protocol dumps, strings of the handle-parsing package next to the GUID
// names. They keep "%%H" and "%%N", so that a finished dump still carries the print escapes.
#pragma once

#include <Library/HiiStringBuilder.h>
#include <Support/PoolString.h>

namespace DumpStr {
// The ids run upwards from 400 without gaps, so NoSystemPartition is 441. Code refers to them by
// name, and a new one needs a row in kDumpTemplates as well, since an id without a string gives
// its dumper no text.
enum : EFI_STRING_ID {
  First = 400,  // Above every GUID name.
  // Shares the value 400 with First, so the id after it is 401.
  LoadedImageName = First,
  // Its last line has no line end, unlike LoadedImageName, which is put in front of it when the
  // image has a name.
  LoadedImage,
  TextOutHeader,
  // Starts with the line break instead of ending with it, so that the dump ends without one
  // however many modes follow the header.
  TextOutMode,
  GraphicsOutput,
  // One block for each mode that can be queried, appended to GraphicsOutput, whose last line is
  // the heading of this list.
  GraphicsResolution,
  // Size and data have separate templates because a display without EDID bytes gets the size line
  // alone.
  EdidDiscoveredSize,
  EdidDiscoveredData,
  EdidActiveSize,
  EdidActiveData,
  // The first two strings carry their own trailing blank, so an empty one leaves no gap. The size
  // in bytes is printed with thousands separators, as in "1,048,576".
  BlockIo,
  // The root bridge dump is built from pieces, because its attributes and its resource table are
  // left out when the bridge does not report them.
  RootBridgeParent,
  RootBridgeSegment,
  RootBridgeAttributes,
  RootBridgeSupports,
  RootBridgeHeading,
  // The leading string is the resource's kind, padded to stand under the "Type" column of
  // RootBridgeHeading.
  RootBridgeResource,
  // Ends after "Configuration Header :" without a line end; the rows of header bytes that follow
  // bring their own.
  PciIo,
  UsbIo,
  DebugIsa,
  DebugUnknownIsa,
  OverrideDriver,
  FirmwareImages,
  // The three versions differ at their end: V2 adds one line to V1, and V3 adds three more to V2.
  // As the common part is the same, one argument list in one order serves them all.
  ImageInfoV1,
  ImageInfoV2,
  ImageInfoV3,
  ImageIdsRepeat,
  AdapterTypesFailed,
  AdapterTypes,
  // Has no line end: AdapterTypeName completes the line with the name of the type.
  AdapterType,
  AdapterTypeName,
  AdapterInformationFailed,
  // Shows one value twice, as a number and as the text of a status, so it takes two arguments.
  AdapterMediaState,
  AdapterNetworkBoot,
  AdapterSanMac,
  AdapterUndiIpv6,
  AdapterUnknownType,
  // The text for partition type 0. DumpPartitionInfo picks among the three through a table of its
  // own, so their order here does not matter to it.
  PartitionOther,
  PartitionMbr,
  PartitionGpt,
  SystemPartition,
  NoSystemPartition,
};
}  // namespace DumpStr

// Each row pairs an id with a print format, whose conversions must agree in number, order and
// width with the values that Dumpers.cpp passes. %s takes a CHAR16 string, %a an ASCII one, %g a
// pointer to a GUID, %r a status, and an "l" or "L" marks a 64-bit value. Formatting turns "%%"
// into "%": "%%H0x%08x%%N" with 0x10000 gives "%H0x00010000%N", and the print that shows the dump
// then acts on %H and %N. A single "%H" here would be taken as an escape too early.
inline constexpr HiiText kDumpTemplates[] = {
    {DumpStr::LoadedImageName, u"  Name..........: %%H%s%%N\r\n"},
    {DumpStr::LoadedImage,
     u"  Revision......: %%H0x%08x%%N\r\n  ParentHandle..: %%H%x%%N\r\n"
     u"  SystemTable...: %%H%x%%N\r\n  DeviceHandle..: %%H%x%%N\r\n  FilePath......: %%H%s%%N\r\n"
     u"  PdbFileName...: %%H%a%%N\r\n  OptionsSize...: %%H%x%%N\r\n  LoadOptions...: %%H%x%%N\r\n"
     u"  ImageBase.....: %%H%x%%N\r\n  ImageSize.....: %%H%Lx%%N\r\n  CodeType......: %%H%s%%N\r\n"
     u"  DataType......: %%H%s%%N\r\n  Unload........: %%H%x%%N"},
    {DumpStr::TextOutHeader, u"  Address: %%H%X%%N Attrib %02x"},
    {DumpStr::TextOutMode, u"\r\n  %c  mode %d: Col %d Row %d"},
    {DumpStr::GraphicsOutput,
     u"  Max Mode..............: %%H0x%08x%%N\r\n  Current Mode..........: %%H0x%08x%%N\r\n"
     u"  Frame Buffer Base.....: %%H0x%L016x%%N\r\n  Frame Buffer Size.....: %%H0x%L016x%%N\r\n"
     u"  Mode Info Size........: %%H0x%L016x%%N\r\n  Information\r\n"
     u"    Version.............: %%H0x%08x%%N\r\n    HorizontalResolution: %%H%d%%N\r\n"
     u"    VerticalResolution..: %%H%d%%N\r\n    Pixel Format........: %%H%s%%N\r\n"
     u"    Pixels / Scan Line..: %%H%d%%N\r\n    Pixel Info\r\n"
     u"      RedMask...........: %%H0x%08x%%N\r\n      GreenMask.........: %%H0x%08x%%N\r\n"
     u"      BlueMask..........: %%H0x%08x%%N\r\n  Supported Resolution List"},
    {DumpStr::GraphicsResolution,
     u"\r\n    Resolution[%%H%d%%N]:\r\n      Horizontal........: %%H%d%%N\r\n"
     u"      Vertical..........: %%H%d%%N"},
    {DumpStr::EdidDiscoveredSize, u"  EDID Discovered Size : %%H0x%08x%%N\r\n"},
    {DumpStr::EdidDiscoveredData, u"  EDID Discovered Data :\r\n"},
    {DumpStr::EdidActiveSize, u"  EDID Active Size : %%H0x%08x%%N\r\n"},
    {DumpStr::EdidActiveData, u"  EDID Active Data :\r\n"},
    {DumpStr::BlockIo, u"  %s%sMId:%%H%x%%N bsize %%H%x%%N, lblock %lx (%,ld), %s %s %s"},
    {DumpStr::RootBridgeParent, u"  ParentHandle..: %%H%x%%N\r\n"},
    {DumpStr::RootBridgeSegment, u"  Segment #.....: %%H%x%%N\r\n"},
    {DumpStr::RootBridgeAttributes, u"  Attributes....: %%H%x%%N\r\n"},
    {DumpStr::RootBridgeSupports, u"  Supports......: %%H%x%%N\r\n"},
    {DumpStr::RootBridgeHeading,
     u"   Type  Flag  Base              Limit             Gran\r\n"
     u"   ====  ====  ================  ================  ===="},
    {DumpStr::RootBridgeResource, u"\r\n%s%%H%02x    %016lx  %016lx  %02x%%N"},
    {DumpStr::PciIo,
     u"  Segment #.....: %02x\r\n  Bus #.........: %02x\r\n  Device #......: %02x\r\n"
     u"  Function #....: %02x\r\n  ROM Size......: %lx\r\n  ROM Location..: %08x\r\n"
     u"  Vendor ID.....: %04x\r\n  Device ID.....: %04x\r\n  Class Code....: %02x %02x %02x\r\n"
     u"  Configuration Header :"},
    {DumpStr::UsbIo,
     u"  Interface Number #.....: %02x\r\n  Interface Class #......: %02x\r\n"
     u"  Interface Subclass #...: %02x\r\n  Interface Protocol #...: %02x"},
    {DumpStr::DebugIsa, u"  Isa = %s"},
    {DumpStr::DebugUnknownIsa, u"  Unknown (%%H%x%%N)"},
    {DumpStr::OverrideDriver, u"     Drv[%02x] File:%%H%s%%N"},
    {DumpStr::FirmwareImages,
     u"  ImageInfoSize: %%H0x%L016x%%N\r\n  DescriptorVersion: %%H%d%%N\r\n"
     u"  DescriptorCount : %%H%d%%N\r\n  DescriptorSize : %%H0x%Lx%%N\r\n"
     u"  PackageVersion : %%H0x%08x%%N\r\n  PackageVersionName : %%H%s%%N\r\n"},
    {DumpStr::ImageInfoV1,
     u"  ImageInfo[%%H%d%%N]:\r\n  =============\r\n"
     u"  ImageIndex                  : %%H%d%%N\r\n"
     u"  ImageTypeId                 : %%H%g%%N\r\n"
     u"  ImageId                     : %%H0x%L016x%%N\r\n"
     u"  ImageIdName                 : %%H%s%%N\r\n"
     u"  Version                     : %%H0x%08x%%N\r\n"
     u"  VersionName                 : %%H%s%%N\r\n"
     u"  Size                        : %%H0x%Lx%%N\r\n"
     u"  AttributesSupported         : %%H0x%L016x%%N\r\n"
     u"  AttributesSetting           : %%H%s%%N\r\n"
     u"  Compatibilities             : %%H0x%L016x%%N\r\n"},
    {DumpStr::ImageInfoV2,
     u"  ImageInfo[%%H%d%%N]:\r\n  =============\r\n"
     u"  ImageIndex                  : %%H%d%%N\r\n"
     u"  ImageTypeId                 : %%H%g%%N\r\n"
     u"  ImageId                     : %%H0x%L016x%%N\r\n"
     u"  ImageIdName                 : %%H%s%%N\r\n"
     u"  Version                     : %%H0x%08x%%N\r\n"
     u"  VersionName                 : %%H%s%%N\r\n"
     u"  Size                        : %%H0x%Lx%%N\r\n"
     u"  AttributesSupported         : %%H0x%L016x%%N\r\n"
     u"  AttributesSetting           : %%H%s%%N\r\n"
     u"  Compatibilities             : %%H0x%L016x%%N\r\n"
     u"  LowestSupportedImageVersion : %%H0x%08x%%N\r\n"},
    {DumpStr::ImageInfoV3,
     u"  ImageInfo[%%H%d%%N]:\r\n  =============\r\n"
     u"  ImageIndex                  : %%H%d%%N\r\n"
     u"  ImageTypeId                 : %%H%g%%N\r\n"
     u"  ImageId                     : %%H0x%L016x%%N\r\n"
     u"  ImageIdName                 : %%H%s%%N\r\n"
     u"  Version                     : %%H0x%08x%%N\r\n"
     u"  VersionName                 : %%H%s%%N\r\n"
     u"  Size                        : %%H0x%Lx%%N\r\n"
     u"  AttributesSupported         : %%H0x%L016x%%N\r\n"
     u"  AttributesSetting           : %%H%s%%N\r\n"
     u"  Compatibilities             : %%H0x%L016x%%N\r\n"
     u"  LowestSupportedImageVersion : %%H0x%08x%%N\r\n"
     u"  LastAttemptVersion          : %%H0x%08x%%N\r\n"
     u"  LastAttemptStatus           : %%H0x%08x%%N\r\n"
     u"  HardwareInstance            : %%H0x%L016x%%N\r\n"},
    {DumpStr::ImageIdsRepeat, u"  The ImageId value for each Firmware Image is not unique.\r\n"},
    {DumpStr::AdapterTypesFailed, u"Unable to get supported types - %%H%r%%N\r\n"},
    {DumpStr::AdapterTypes, u"  Supported Information Types: \r\n"},
    {DumpStr::AdapterType, u"    Guid[%%H%d%%N] : %g"},
    {DumpStr::AdapterTypeName, u" - %%B%s%%N\r\n"},
    {DumpStr::AdapterInformationFailed, u"      Unable to get information - %%H%r%%N\r\n"},
    {DumpStr::AdapterMediaState, u"    MediaState: %%H0x%08x - %r%%N\r\n"},
    {DumpStr::AdapterNetworkBoot,
     u"    iSsciIpv4BootCapablity : %%H%d%%N\r\n    iScsiIpv6BootCapablity : %%H%d%%N\r\n"
     u"    FCoeBootCapablity      : %%H%d%%N\r\n    OffloadCapability      : %%H%d%%N\r\n"
     u"    iScsiMpioCapability    : %%H%d%%N\r\n    iScsiIpv4Boot          : %%H%d%%N\r\n"
     u"    iScsiIpv6Boot          : %%H%d%%N\r\n    FCoeBoot               : %%H%d%%N\r\n"},
    {DumpStr::AdapterSanMac, u"    SanMacAddress: %%H%02x-%02x-%02x-%02x-%02x-%02x%%N \r\n"},
    {DumpStr::AdapterUndiIpv6, u"    UNDI IPv6 Supported: %%H%d%%N \r\n"},
    {DumpStr::AdapterUnknownType, u"    The 'InformationType' - %%H%g%%N can't be recongnized\r\n"},
    {DumpStr::PartitionOther, u"  Partition Type       : Other"},
    {DumpStr::PartitionMbr, u"  Partition Type       : MBR"},
    {DumpStr::PartitionGpt, u"  Partition Type       : GPT"},
    {DumpStr::SystemPartition, u"  EFI System Partition : Yes"},
    {DumpStr::NoSystemPartition, u"  EFI System Partition : No"},
};

// Template Id of the package; null when it cannot be read.
PoolString HandleParsingTemplate(EFI_STRING_ID Id);
