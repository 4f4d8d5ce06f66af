// Texts of what a protocol on a handle holds, for the handle-dump commands. The texts keep the
// print escapes (%H, %N), so that the values stand out when printed.
#include <algorithm>

#include <IndustryStandard/AcpiResource.h>
#include <IndustryStandard/PeImage.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BusSpecificDriverOverride.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/EdidActive.h>
#include <Protocol/EdidDiscovered.h>
#include <Protocol/FirmwareManagement.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>
#include <Protocol/SimpleTextOutput.h>
#include <Protocol/UsbIo.h>
#include <Support/ByteReader.h>

#include "DumpTemplates.h"

namespace {

using Dumper = PoolString (*)(EFI_HANDLE Handle, bool Verbose);

// The interface of type Protocol on Handle, or null when the handle does not carry it. The
// interface still belongs to its driver, so callers must not free it.
template <typename Protocol>
Protocol* ProtocolOn(EFI_HANDLE Handle) {
  Protocol* Interface = nullptr;
  // The status decides, not the pointer, so a failed call yields null whatever it left in
  // Interface.
  return EFI_ERROR(HandleProtocol(Handle, Interface)) ? nullptr : Interface;
}

// The text of template Id with Values; null when the template cannot be read.
PoolString FromTemplate(EFI_STRING_ID Id, const auto&... Values) {
  // Format owns the template's text and has to live until the formatting is done.
  const PoolString Format = HandleParsingTemplate(Id);
  if (!Format) return {};
  return Formatted(Format.CStr(), Values...);
}

//   EFI_NOT_FOUND  the template cannot be read.
EFI_STATUS AppendTemplate(PoolString& Text, EFI_STRING_ID Id, const auto&... Values) {
  // Callers throw the whole dump away on an error, so a text with a piece missing is not shown.
  const PoolString Format = HandleParsingTemplate(Id);
  if (!Format) return EFI_NOT_FOUND;
  return Text.AppendFormat(Format.CStr(), Values...);
}

// Indexed by the numeric value of EFI_MEMORY_TYPE: EfiLoaderCode is 1 and EfiPalCode 13. The null
// at 14 holds the place of a type without a name here; without it the last name would move down to
// 14.
constexpr const CHAR16* kMemoryTypeNames[] = {u"EfiReservedMemoryType",
                                              u"EfiLoaderCode",
                                              u"EfiLoaderData",
                                              u"EfiBootServicesCode",
                                              u"EfiBootServicesData",
                                              u"EfiRuntimeServicesCode",
                                              u"EfiRuntimeServicesData",
                                              u"EfiConventionalMemory",
                                              u"EfiUnusableMemory",
                                              u"EfiACPIReclaimMemory",
                                              u"EfiACPIMemoryNVS",
                                              u"EfiMemoryMappedIO",
                                              u"EfiMemoryMappedIOPortSpace",
                                              u"EfiPalCode",
                                              nullptr,
                                              u"EfiMaxMemoryType"};

// Null for a type without a name. The unsigned index makes one comparison enough: values far above
// the table, such as those reserved for OEMs from 0x70000000, fail it too.
const CHAR16* MemoryTypeName(EFI_MEMORY_TYPE Type) {
  const UINTN Index = static_cast<UINTN>(Type);
  return Index < std::size(kMemoryTypeNames) ? kMemoryTypeNames[Index] : nullptr;
}

// The debug file name that the image in memory records in its first CodeView entry, or null.
std::optional<std::string_view> PdbName(const EFI_LOADED_IMAGE_PROTOCOL& Image) {
  constexpr UINT32 kCodeViewType = 2;
  // A CodeView record starts with a four-character mark that decides how long its header is. NB10
  // has an offset, a time stamp and an age after the mark (16 bytes in all), RSDS a GUID and an
  // age (24), MTOC a 16-byte id (20).
  struct Signature {
    UINT32 Value;
    UINTN HeaderSize;  // What comes before the name.
  };
  constexpr Signature kSignatures[] = {
      {MakeSignature("NB10"), 16}, {MakeSignature("RSDS"), 24}, {MakeSignature("MTOC"), 20}};
  if (Image.ImageBase == nullptr) return {};
  // The reader covers ImageSize bytes from the base. The headers and addresses below come out of
  // the image itself, and a read beyond that range yields no value instead of touching foreign
  // memory.
  const ByteReader Reader{Image.ImageBase, static_cast<UINTN>(Image.ImageSize)};
  const auto Dos = Reader.ReadAt<EFI_IMAGE_DOS_HEADER>(0);
  // An image may start with its PE header directly, without a DOS stub; the offset is then 0.
  const UINTN PeOffset = Dos && Dos->e_magic == EFI_IMAGE_DOS_SIGNATURE ? Dos->e_lfanew : 0;
  // The optional header's magic comes after the 4-byte signature and the 20-byte file header: with
  // a PE header at 0x80 it is read at 0x98.
  const auto Magic = Reader.ReadAt<UINT16>(PeOffset + 4 + sizeof(EFI_IMAGE_FILE_HEADER));
  const auto Nt = Reader.ReadAt<UINT32>(PeOffset);
  if (!Magic || !Nt || *Nt != EFI_IMAGE_NT_SIGNATURE) return {};
  const UINTN Optional = PeOffset + 4 + sizeof(EFI_IMAGE_FILE_HEADER);
  // Where the data directories lie depends on the optional header's form, PE32+ or PE32, so each
  // form is read with its own structure. An unknown magic leaves this empty.
  std::optional<EFI_IMAGE_DATA_DIRECTORY> Debug;
  if (*Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    const auto Header = Reader.ReadAt<EFI_IMAGE_OPTIONAL_HEADER64>(Optional);
    // The header says how many directories it has. Debug has index 6, so there must be at least 7
    // before its entry means anything.
    if (Header && Header->NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
      Debug = Header->DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
    }
  } else if (*Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    const auto Header = Reader.ReadAt<EFI_IMAGE_OPTIONAL_HEADER32>(Optional);
    if (Header && Header->NumberOfRvaAndSizes > EFI_IMAGE_DIRECTORY_ENTRY_DEBUG) {
      Debug = Header->DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG];
    }
  }
  if (!Debug) return {};
  // Visits whole entries only. An entry has 28 bytes, so a directory of 60 bytes gives offsets 0
  // and 28, and the last 4 bytes are ignored.
  for (UINTN Offset = 0; Offset + sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) <= Debug->Size;
       Offset += sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)) {
    const auto Entry =
        Reader.ReadAt<EFI_IMAGE_DEBUG_DIRECTORY_ENTRY>(Debug->VirtualAddress + Offset);
    if (!Entry) return {};
    if (Entry->Type != kCodeViewType) continue;
    // The image is in memory, so the record is found by its RVA and not by its offset in the file.
    const auto Found = Reader.ReadAt<UINT32>(Entry->RVA);
    for (const Signature& Each : kSignatures) {
      if (!Found || *Found != Each.Value) continue;
      // Seek moves a reader and Reader is const, so the name is read through a second one.
      ByteReader Name{Reader.Rest()};
      if (!Name.Seek(Entry->RVA + Each.HeaderSize)) return {};
      // The result is a view and owns no text; DumpLoadedImage copies it before formatting.
      return Name.ReadString8();
    }
    // The first CodeView entry settles the matter: with an unreadable record or an unknown mark,
    // later entries are not tried.
    return {};
  }
  return {};
}

// The user-interface name of an image that was loaded from a file of a firmware volume.
PoolString FirmwareFileName(const EFI_LOADED_IMAGE_PROTOCOL& Image) {
  // The name needs both a path that holds a firmware file's GUID and a device handle that carries
  // the firmware volume. An image loaded from a disk fails the first test and gets null.
  const EFI_GUID* const File =
      Image.FilePath != nullptr ? GetFvFileNameGuid(Image.FilePath) : nullptr;
  auto* const Volume = File != nullptr && Image.DeviceHandle != nullptr
                           ? ProtocolOn<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Image.DeviceHandle)
                           : nullptr;
  if (Volume == nullptr) return {};
  // A null buffer asks ReadSection to allocate one from the pool that fits. It becomes this
  // function's to free, which Owned does on every way out below.
  void* Section = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  if (EFI_ERROR(Volume->ReadSection(Volume, File, EFI_SECTION_USER_INTERFACE, 0, &Section, &Size,
                                    &Authentication))) {
    return {};
  }
  const PoolPtr<void> Owned{Section};
  // The section's text need not be terminated within it.
  const auto* const Text = static_cast<const CHAR16*>(Section);
  std::u16string_view Name{Text, Size / sizeof(CHAR16)};
  // Cuts at the first null if there is one. A section of 10 bytes holding "Boot" and its null is a
  // view of 5 characters and becomes "Boot"; without a null the whole view stays.
  Name = Name.substr(0, Name.find(u'\0'));
  // An empty name becomes null, so that DumpLoadedImage falls back to the file path.
  return Name.empty() ? PoolString{} : PoolString::CopyOf(Name);
}

// Null means that there is no such protocol or that building the text failed. A short dump with
// neither name nor path is an empty string instead, which a caller can tell apart from null.
PoolString DumpLoadedImage(EFI_HANDLE Handle, bool Verbose) {
  const auto* const Image = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(Handle);
  if (Image == nullptr) return {};
  PoolString Name = FirmwareFileName(*Image);
  PoolString FilePath =
      Image->FilePath != nullptr ? DevicePathAsText(Image->FilePath, true, true) : PoolString{};
  // The short form is one name: the firmware file's if it has one, else the path as text.
  if (!Verbose) {
    if (Name) return Name;
    return FilePath ? std::move(FilePath) : PoolString::CopyOf(u"");
  }
  const std::optional<std::string_view> Pdb = PdbName(*Image);
  // The view need not end in a null, and %a needs one. PdbText also has to outlive the
  // AppendTemplate call that uses its pointer.
  const PoolAsciiString PdbText = PoolAsciiString::CopyOf(Pdb ? *Pdb : std::string_view{});
  // Starts from an empty string when there is no name, because a null Text stands for failure in
  // the test that follows.
  PoolString Text =
      Name ? FromTemplate(DumpStr::LoadedImageName, Name.CStr()) : PoolString::CopyOf(u"");
  // The 13 values follow the order of the template's lines, from Revision to Unload. Swapping two
  // would put them under the wrong labels.
  if (!Text || EFI_ERROR(AppendTemplate(
                   Text, DumpStr::LoadedImage, Image->Revision, Image->ParentHandle,
                   Image->SystemTable, Image->DeviceHandle, FilePath.CStr(),
                   Pdb ? PdbText.CStr() : nullptr, Image->LoadOptionsSize, Image->LoadOptions,
                   Image->ImageBase, Image->ImageSize, MemoryTypeName(Image->ImageCodeType),
                   MemoryTypeName(Image->ImageDataType), reinterpret_cast<void*>(Image->Unload)))) {
    return {};
  }
  return Text;
}

// Serves both device-path dumpers. Verbose gives the whole text, indented; the short form is at
// most 30 characters long.
PoolString DumpDevicePathText(const EFI_DEVICE_PATH_PROTOCOL* Path, bool Verbose) {
  constexpr UINTN kShortLength = 30;
  constexpr UINTN kShortTail = 28;
  if (Path == nullptr) return {};
  const PoolString Text = DevicePathAsText(Path, true, true);
  if (!Text) return {};
  if (Verbose) return Formatted(u"  %s", Text.CStr());
  if (Text.Length() <= kShortLength) return PoolString::CopyOf(Text);
  // The end of a path tells more than its start, so the start is cut. A text of 50 characters
  // loses its first 22 and becomes ".." and the last 28, which is 30 again.
  return Formatted(u"..%s", Text.CStr() + Text.Length() - kShortTail);
}

PoolString DumpDevicePath(EFI_HANDLE Handle, bool Verbose) {
  return DumpDevicePathText(ProtocolOn<EFI_DEVICE_PATH_PROTOCOL>(Handle), Verbose);
}

// This interface is a device path too, but under another GUID, so ProtocolOn would fetch the wrong
// one. Firmware may install it with a null interface for an image without a path;
// DumpDevicePathText returns null for that.
PoolString DumpImageDevicePath(EFI_HANDLE Handle, bool Verbose) {
  void* Path = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &kLoadedImageDevicePathProtocolGuid, &Path))) return {};
  return DumpDevicePathText(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path), Verbose);
}

PoolString DumpSimpleTextOut(EFI_HANDLE Handle, bool Verbose) {
  auto* const Out = ProtocolOn<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(Handle);
  if (!Verbose || Out == nullptr || Out->Mode == nullptr) return {};
  PoolString Text = FromTemplate(DumpStr::TextOutHeader, Out, Out->Mode->Attribute);
  // Testing Text in the condition ends the loop at once when the header could not be built.
  for (INT32 Mode = 0; Text && Mode < Out->Mode->MaxMode; ++Mode) {
    UINTN Columns = 0;
    UINTN Rows = 0;
    // Mode numbers may have gaps, for instance when a console lacks 80 x 50 as mode 1. Such a mode
    // keeps its line, with -1 for columns and rows.
    const bool Known = !EFI_ERROR(Out->QueryMode(Out, static_cast<UINTN>(Mode), &Columns, &Rows));
    // The star marks the mode in use, and a blank keeps the other lines aligned.
    if (EFI_ERROR(AppendTemplate(Text, DumpStr::TextOutMode, Mode == Out->Mode->Mode ? u'*' : u' ',
                                 Mode, Known ? static_cast<INTN>(Columns) : -1,
                                 Known ? static_cast<INTN>(Rows) : -1))) {
      return {};
    }
  }
  return Text;
}

// The names stand in the order of the enumeration. A value past the table, PixelFormatMax
// included, gets the last name instead of null.
const CHAR16* PixelFormatName(EFI_GRAPHICS_PIXEL_FORMAT Format) {
  constexpr const CHAR16* kNames[] = {u"PixelRedGreenBlueReserved8BitPerColor",
                                      u"PixelBlueGreenRedReserved8BitPerColor", u"PixelBitMask",
                                      u"PixelBltOnly"};
  const UINTN Index = static_cast<UINTN>(Format);
  return Index < std::size(kNames) ? kNames[Index] : u"PixelFormatMax";
}

PoolString DumpGraphicsOutput(EFI_HANDLE Handle, bool Verbose) {
  auto* const Graphics = ProtocolOn<EFI_GRAPHICS_OUTPUT_PROTOCOL>(Handle);
  if (Graphics == nullptr) return {};
  if (!Verbose) return PoolString::CopyOf(u"GraphicsOutput");
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* const Mode = Graphics->Mode;
  if (Mode == nullptr || Mode->Info == nullptr) return {};
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& Info = *Mode->Info;
  // The colour masks have a meaning for this format alone; for the others 0 is printed, not
  // whatever the fields hold.
  const bool BitMask = Info.PixelFormat == PixelBitMask;
  PoolString Text = FromTemplate(
      DumpStr::GraphicsOutput, Mode->MaxMode, Mode->Mode, Mode->FrameBufferBase,
      UINT64{Mode->FrameBufferSize}, UINT64{Mode->SizeOfInfo}, Info.Version,
      Info.HorizontalResolution, Info.VerticalResolution, PixelFormatName(Info.PixelFormat),
      Info.PixelsPerScanLine, BitMask ? Info.PixelInformation.RedMask : 0,
      BitMask ? Info.PixelInformation.GreenMask : 0, BitMask ? Info.PixelInformation.BlueMask : 0);
  for (UINT32 Number = 0; Text && Number < Mode->MaxMode; ++Number) {
    UINTN Size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Queried = nullptr;
    // A mode that cannot be queried is skipped, so the numbers listed may have gaps while the rest
    // of the dump stays.
    if (EFI_ERROR(Graphics->QueryMode(Graphics, Number, &Size, &Queried))) continue;
    // QueryMode allocates the information for its caller, so it is freed in each round.
    const PoolPtr<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION> Owned{Queried};
    if (EFI_ERROR(AppendTemplate(Text, DumpStr::GraphicsResolution, Number,
                                 Queried->HorizontalResolution, Queried->VerticalResolution))) {
      return {};
    }
  }
  return Text;
}

PoolString DumpBlockIo(EFI_HANDLE Handle, bool Verbose) {
  auto* const BlockIo = ProtocolOn<EFI_BLOCK_IO_PROTOCOL>(Handle);
  if (!Verbose || BlockIo == nullptr || BlockIo->Media == nullptr) return {};
  // A read of nothing makes the driver look at its medium afresh.
  BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, nullptr);
  // Taken after the read above, since the read may make the driver update its media data. The
  // read's status does not matter here: a drive without a medium is still described, as
  // "not-present".
  const EFI_BLOCK_IO_MEDIA& Media = *BlockIo->Media;
  // LastBlock is the number of the last block, so the size needs one more: a last block of 2047
  // with 512-byte blocks gives 2048 * 512 = 1,048,576 bytes.
  return FromTemplate(DumpStr::BlockIo, Media.RemovableMedia ? u"Removable " : u"Fixed ",
                      Media.MediaPresent ? u"" : u"not-present ", Media.MediaId, Media.BlockSize,
                      Media.LastBlock, (Media.LastBlock + 1) * Media.BlockSize,
                      Media.LogicalPartition ? u"partition" : u"raw",
                      Media.ReadOnly ? u"ro" : u"rw", Media.WriteCaching ? u"cached" : u"!cached");
}

const CHAR16* ResourceName(UINT8 Type) {
  switch (Type) {
    case ACPI_ADDRESS_SPACE_TYPE_MEM:
      return u"   MEM : ";
    case ACPI_ADDRESS_SPACE_TYPE_IO:
      return u"   IO  : ";
    case ACPI_ADDRESS_SPACE_TYPE_BUS:
      return u"   BUS : ";
    default:
      return u"";
  }
}

// Parent and segment are required, while attributes and resources are shown if the bridge gives
// them. A failing bridge call shortens the dump; a failing append discards it.
PoolString DumpPciRootBridgeIo(EFI_HANDLE Handle, bool Verbose) {
  auto* const Bridge = ProtocolOn<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL>(Handle);
  if (Bridge == nullptr) return {};
  if (!Verbose) return PoolString::CopyOf(u"PciRootBridgeIo");
  PoolString Text = FromTemplate(DumpStr::RootBridgeParent, Bridge->ParentHandle);
  if (!Text || EFI_ERROR(AppendTemplate(Text, DumpStr::RootBridgeSegment, Bridge->SegmentNumber))) {
    return {};
  }
  UINT64 Supports = 0;
  UINT64 Attributes = 0;
  // The appends run only after GetAttributes has succeeded, and only their errors lead to the
  // return.
  if (!EFI_ERROR(Bridge->GetAttributes(Bridge, &Supports, &Attributes)) &&
      (EFI_ERROR(AppendTemplate(Text, DumpStr::RootBridgeAttributes, Attributes)) ||
       EFI_ERROR(AppendTemplate(Text, DumpStr::RootBridgeSupports, Supports)))) {
    return {};
  }
  void* Resources = nullptr;
  // Without a resource list the text so far is the result, and the table heading is not added.
  if (EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) || Resources == nullptr) {
    return Text;
  }
  if (EFI_ERROR(AppendTemplate(Text, DumpStr::RootBridgeHeading))) {
    return {};
  }
  // The descriptors lie one after another and have no count. The list ends at the first one whose
  // tag is not that of an address space, normally the ACPI end tag, so the tag is tested before
  // anything else is read.
  for (const auto* Descriptor = static_cast<const EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR*>(Resources);
       Descriptor->Desc == ACPI_ADDRESS_SPACE_DESCRIPTOR; ++Descriptor) {
    if (EFI_ERROR(AppendTemplate(Text, DumpStr::RootBridgeResource,
                                 ResourceName(Descriptor->ResType), Descriptor->SpecificFlag,
                                 UINT64{Descriptor->AddrRangeMin}, UINT64{Descriptor->AddrRangeMax},
                                 UINT64{Descriptor->AddrSpaceGranularity}))) {
      return {};
    }
  }
  return Text;
}

PoolString DumpPciIo(EFI_HANDLE Handle, bool Verbose) {
  constexpr UINTN kHeaderBytes = 64;
  constexpr UINTN kBytesPerRow = 16;
  auto* const Pci = ProtocolOn<EFI_PCI_IO_PROTOCOL>(Handle);
  if (!Verbose || Pci == nullptr) return {};
  // Zeroed first, so that bytes which the read does not deliver show as 00.
  UINT8 Header[kHeaderBytes] = {};
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  Pci->Pci.Read(Pci, EfiPciIoWidthUint8, 0, kHeaderBytes, Header);
  Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function);
  // PCI configuration space is little-endian: the bytes F4 1A make the vendor id 1af4. Bytes 9 to
  // 11 are the class code with the lowest byte first, so the programming interface is printed
  // before the subclass and the base class.
  PoolString Text = FromTemplate(DumpStr::PciIo, Segment, Bus, Device, Function, Pci->RomSize,
                                 Pci->RomImage, Header[0] | (Header[1] << 8),
                                 Header[2] | (Header[3] << 8), Header[9], Header[10], Header[11]);
  for (UINTN Index = 0; Text && Index < kHeaderBytes; ++Index) {
    // Indexes 0, 16, 32 and 48 start a row with a line break and indentation; the other bytes
    // follow without blanks between them.
    const CHAR16* const Format = Index % kBytesPerRow == 0 ? u"\r\n       %02x" : u"%02x";
    if (EFI_ERROR(Text.AppendFormat(Format, Header[Index]))) return {};
  }
  return Text;
}

PoolString DumpUsbIo(EFI_HANDLE Handle, bool Verbose) {
  auto* const Usb = ProtocolOn<EFI_USB_IO_PROTOCOL>(Handle);
  if (!Verbose || Usb == nullptr) return {};
  EFI_USB_INTERFACE_DESCRIPTOR Interface{};
  // With no descriptor there is nothing to show, and the result is null, the same as without the
  // protocol.
  if (EFI_ERROR(Usb->UsbGetInterfaceDescriptor(Usb, &Interface))) return {};
  return FromTemplate(DumpStr::UsbIo, Interface.InterfaceNumber, Interface.InterfaceClass,
                      Interface.InterfaceSubClass, Interface.InterfaceProtocol);
}

// The EDID bytes in lines of 16 with their offsets, as the hex dump of the commands shows them,
// except that the character column shows up to "z".
EFI_STATUS AppendEdidBytes(PoolString& Text, std::span<const UINT8> Bytes) {
  constexpr UINTN kBytesPerLine = 16;
  constexpr UINTN kHalfLine = 8;
  // Each byte takes two digits and a separator, so a full line has 48 columns.
  constexpr UINTN kHexColumns = 3 * kBytesPerLine;
  for (UINTN Offset = 0; Offset < Bytes.size(); Offset += kBytesPerLine) {
    // The last line may be shorter. An EDID of 128 bytes gives eight full lines, with offsets 0 to
    // 0x70.
    const std::span<const UINT8> Line =
        Bytes.subspan(Offset, std::min(kBytesPerLine, Bytes.size() - Offset));
    RETURN_IF_ERROR(Text.AppendFormat(u"    %08X: ", static_cast<UINT32>(Offset)));
    for (UINTN Index = 0; Index < Line.size(); ++Index) {
      // The separator after the eighth byte is a dash, which splits a line into halves.
      RETURN_IF_ERROR(
          Text.AppendFormat(u"%02X%c", Line[Index], Index == kHalfLine - 1 ? u'-' : u' '));
    }
    // Fills a short line with blanks so that its character column stays under the others: 10 bytes
    // use 30 columns and get 18 blanks.
    for (UINTN Column = 3 * Line.size(); Column < kHexColumns; ++Column) {
      RETURN_IF_ERROR(Text.Append(u' '));
    }
    RETURN_IF_ERROR(Text.Append(u" *"));
    for (const UINT8 Byte : Line) {
      RETURN_IF_ERROR(Text.Append(Byte >= 0x20 && Byte <= 0x7A ? static_cast<CHAR16>(Byte) : u'.'));
    }
    RETURN_IF_ERROR(Text.Append(u"*\r\n"));
  }
  return EFI_SUCCESS;
}

// The discovered and the active EDID are different protocols with the same two fields, SizeOfEdid
// and Edid. Being a template, this needs no common base type; the callers supply the names and
// string ids in which the two dumps differ.
template <typename Protocol>
PoolString DumpEdid(EFI_HANDLE Handle, bool Verbose, const CHAR16* Name, EFI_STRING_ID SizeLine,
                    EFI_STRING_ID DataLine) {
  const auto* const Edid = ProtocolOn<Protocol>(Handle);
  if (Edid == nullptr) return {};
  if (!Verbose) return PoolString::CopyOf(Name);
  PoolString Text = FromTemplate(SizeLine, Edid->SizeOfEdid);
  // Covers two cases: a null Text is passed on as a failure, and without bytes the size line is
  // the whole dump.
  if (!Text || Edid->SizeOfEdid == 0 || Edid->Edid == nullptr) return Text;
  if (EFI_ERROR(AppendTemplate(Text, DataLine)) ||
      EFI_ERROR(AppendEdidBytes(Text, {Edid->Edid, Edid->SizeOfEdid}))) {
    return {};
  }
  return Text;
}

PoolString DumpEdidDiscovered(EFI_HANDLE Handle, bool Verbose) {
  return DumpEdid<EFI_EDID_DISCOVERED_PROTOCOL>(
      Handle, Verbose, u"EDIDDiscovered", DumpStr::EdidDiscoveredSize, DumpStr::EdidDiscoveredData);
}

PoolString DumpEdidActive(EFI_HANDLE Handle, bool Verbose) {
  return DumpEdid<EFI_EDID_ACTIVE_PROTOCOL>(Handle, Verbose, u"EDIDActive", DumpStr::EdidActiveSize,
                                            DumpStr::EdidActiveData);
}

PoolString DumpDebugSupport(EFI_HANDLE Handle, bool Verbose) {
  const auto* const Debug = ProtocolOn<EFI_DEBUG_SUPPORT_PROTOCOL>(Handle);
  if (!Verbose || Debug == nullptr) return {};
  switch (Debug->Isa) {
    case IsaIa32:
      return FromTemplate(DumpStr::DebugIsa, u"IA-32");
    case IsaIpf:
      return FromTemplate(DumpStr::DebugIsa, u"IPF");
    case IsaEbc:
      return FromTemplate(DumpStr::DebugIsa, u"EBC");
    // Other processors are shown by number: an x64 machine's debug support has Isa 0x8664 and
    // gives "Unknown (8664)" with the number highlighted.
    default:
      return FromTemplate(DumpStr::DebugUnknownIsa, static_cast<UINT32>(Debug->Isa));
  }
}

// One entry for each driver that the bus prefers, as long as the drivers are images.
PoolString DumpBusSpecificDriverOverride(EFI_HANDLE Handle, bool Verbose) {
  auto* const Override = ProtocolOn<EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL>(Handle);
  if (!Verbose || Override == nullptr) return {};
  PoolString Text;
  // Turns the null string into an empty one, so that a bus which names no driver gives an empty
  // dump and not null.
  if (EFI_ERROR(Text.Assign(u""))) return {};
  EFI_HANDLE Driver = nullptr;
  // GetDriver takes the previous handle and puts the next one in its place. Null asks for the
  // first, and an error, normally EFI_NOT_FOUND at the end, stops the walk. Driver must therefore
  // stay unchanged between calls.
  while (!EFI_ERROR(Override->GetDriver(Override, &Driver))) {
    const auto* const Image = ProtocolOn<EFI_LOADED_IMAGE_PROTOCOL>(Driver);
    if (Image == nullptr) break;
    const PoolString File =
        Image->FilePath != nullptr ? DevicePathAsText(Image->FilePath, true, true) : PoolString{};
    if (EFI_ERROR(AppendTemplate(Text, DumpStr::OverrideDriver, HandleParsingGetHandleIndex(Driver),
                                 File.CStr()))) {
      return {};
    }
  }
  return Text;
}

// The name of an information type, or null for one that the shell does not know at all.
PoolString InformationTypeName(const EFI_GUID& Type) {
  struct TypeName {
    const EFI_GUID* Type;
    const CHAR16* Name;
  };
  constexpr TypeName kTypes[] = {
      {&EFI_ADAPTER_INFO_MEDIA_STATE::kGuid, u"gEfiAdapterInfoMediaStateGuid"},
      {&EFI_ADAPTER_INFO_NETWORK_BOOT::kGuid, u"gEfiAdapterInfoNetworkBootGuid"},
      {&EFI_ADAPTER_INFO_SAN_MAC_ADDRESS::kGuid, u"gEfiAdapterInfoSanMacAddressGuid"},
      {&EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT::kGuid, u"gEfiAdapterInfoUndiIpv6SupportGuid"},
  };
  for (const TypeName& Each : kTypes) {
    if (*Each.Type == Type) return PoolString::CopyOf(Each.Name);
  }
  return HandleParsingGuidToName(Type);
}

// What one block of information says. Blocks shorter than their type are not read.
EFI_STATUS AppendInformation(PoolString& Text, const EFI_GUID& Type, ByteSpan Block) {
  const ByteReader Reader{Block};
  if (Type == EFI_ADAPTER_INFO_MEDIA_STATE::kGuid) {
    const auto Media = Reader.ReadAt<EFI_ADAPTER_INFO_MEDIA_STATE>(0);
    if (!Media) return EFI_SUCCESS;
    return AppendTemplate(Text, DumpStr::AdapterMediaState, Media->MediaState, Media->MediaState);
  }
  if (Type == EFI_ADAPTER_INFO_NETWORK_BOOT::kGuid) {
    const auto Boot = Reader.ReadAt<EFI_ADAPTER_INFO_NETWORK_BOOT>(0);
    if (!Boot) return EFI_SUCCESS;
    return AppendTemplate(Text, DumpStr::AdapterNetworkBoot, Boot->iScsiIpv4BootCapablity,
                          Boot->iScsiIpv6BootCapablity, Boot->FCoeBootCapablity,
                          Boot->OffloadCapability, Boot->iScsiMpioCapability, Boot->iScsiIpv4Boot,
                          Boot->iScsiIpv6Boot, Boot->FCoeBoot);
  }
  if (Type == EFI_ADAPTER_INFO_SAN_MAC_ADDRESS::kGuid) {
    const auto San = Reader.ReadAt<EFI_ADAPTER_INFO_SAN_MAC_ADDRESS>(0);
    if (!San) return EFI_SUCCESS;
    // The address field has room for longer addresses; the first 6 bytes are the Ethernet address,
    // shown as 02-00-00-00-00-01, for example.
    const UINT8* const Mac = San->SanMacAddress.Addr;
    return AppendTemplate(Text, DumpStr::AdapterSanMac, Mac[0], Mac[1], Mac[2], Mac[3], Mac[4],
                          Mac[5]);
  }
  if (Type == EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT::kGuid) {
    const auto Undi = Reader.ReadAt<EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT>(0);
    if (!Undi) return EFI_SUCCESS;
    return AppendTemplate(Text, DumpStr::AdapterUndiIpv6, Undi->Ipv6Support);
  }
  // Reached by types that have a name in the general list but no layout here.
  return AppendTemplate(Text, DumpStr::AdapterUnknownType, &Type);
}

PoolString DumpAdapterInfo(EFI_HANDLE Handle, bool Verbose) {
  auto* const Adapter = ProtocolOn<EFI_ADAPTER_INFORMATION_PROTOCOL>(Handle);
  if (Adapter == nullptr) return {};
  if (!Verbose) return PoolString::CopyOf(u"AdapterInfo");
  PoolPtr<EFI_GUID> Types;
  UINTN Count = 0;
  // The adapter allocates the array of types, and Types frees it on every return. It must outlive
  // the loop, which refers to its elements.
  const EFI_STATUS Supported = Adapter->GetSupportedTypes(Adapter, Types.Put(), &Count);
  // The reason for the failure becomes the dump, so the user sees the status and not an empty
  // result.
  if (EFI_ERROR(Supported)) {
    return FromTemplate(DumpStr::AdapterTypesFailed, Supported);
  }
  PoolString Text = FromTemplate(DumpStr::AdapterTypes);
  for (UINTN Index = 0; Text && Index < Count; ++Index) {
    const EFI_GUID& Type = Types[Index];
    const PoolString Name = InformationTypeName(Type);
    // Types are numbered from 1 for the reader, so element 0 appears as Guid[1].
    if (EFI_ERROR(AppendTemplate(Text, DumpStr::AdapterType, Index + 1, &Type)) ||
        EFI_ERROR(AppendTemplate(Text, DumpStr::AdapterTypeName,
                                 Name ? Name.CStr() : u"UnknownInfoType"))) {
      return {};
    }
    // The line for an unknown type is complete at this point, with "UnknownInfoType" as its name.
    if (Name == nullptr) continue;
    void* Block = nullptr;
    UINTN Size = 0;
    const EFI_STATUS Status = Adapter->GetInformation(Adapter, &Type, &Block, &Size);
    // Takes over the block before the status is looked at, so that it is freed whether the call
    // succeeded or not.
    const PoolPtr<void> Owned{Block};
    const EFI_STATUS Appended =
        EFI_ERROR(Status)
            ? AppendTemplate(Text, DumpStr::AdapterInformationFailed, Status)
            : AppendInformation(Text, Type, AsBytes(Block, Block != nullptr ? Size : 0));
    if (EFI_ERROR(Appended)) return {};
  }
  return Text;
}

// Ignores the verbose flag: the version number is the same text in both forms.
PoolString DumpSupportedEfiVersion(EFI_HANDLE Handle, bool) {
  const auto* const Version = ProtocolOn<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL>(Handle);
  if (Version == nullptr) return {};
  return Formatted(u"0x%08x", Version->FirmwareVersion);
}

PoolString DumpPartitionInfo(EFI_HANDLE Handle, bool Verbose) {
  const auto* const Partition = ProtocolOn<EFI_PARTITION_INFO_PROTOCOL>(Handle);
  if (!Verbose || Partition == nullptr) return {};
  // Indexed by the partition type: 0 other, 1 MBR, 2 GPT. The order must match those values, and a
  // type from 3 up gives no dump.
  constexpr EFI_STRING_ID kTypes[] = {DumpStr::PartitionOther, DumpStr::PartitionMbr,
                                      DumpStr::PartitionGpt};
  if (Partition->Type >= std::size(kTypes)) return {};
  const PoolString Type = HandleParsingTemplate(kTypes[Partition->Type]);
  // Exactly 1 counts as a system partition; any other value reads as "No".
  const PoolString System = HandleParsingTemplate(
      Partition->System == 1 ? DumpStr::SystemPartition : DumpStr::NoSystemPartition);
  if (!Type || !System) return {};
  return Formatted(u"%s\r\n%s", Type.CStr(), System.CStr());
}

// How far apart GetImageInfo's descriptors lie, by their version.
UINTN DescriptorStride(UINT32 Version) {
  // Version 1 ends where the first field of version 2 begins, at byte 88 on a 64-bit machine.
  constexpr UINTN kVersion1 = offsetof(EFI_FIRMWARE_IMAGE_DESCRIPTOR, LowestSupportedImageVersion);
  // Version 2 adds a 4-byte field to those 88 bytes, and 8-byte alignment rounds 92 up to 96. It
  // is written as a number because version 3 put another field into that padding, so no field's
  // offset marks the old end.
  constexpr UINTN kVersion2 = 96;
  if (Version <= 1) return kVersion1;
  if (Version == 2) return kVersion2;
  return sizeof(EFI_FIRMWARE_IMAGE_DESCRIPTOR);
}

EFI_STATUS AppendAttributes(PoolString& Text, const EFI_FIRMWARE_IMAGE_DESCRIPTOR& Image) {
  // With no supported attribute the setting bits say nothing, so they are not looked at.
  if (Image.AttributesSupported == 0) return Text.Append(u"None");
  struct AttributeName {
    UINT64 Bit;
    const CHAR16* Name;
  };
  constexpr AttributeName kNames[] = {
      {IMAGE_ATTRIBUTE_IMAGE_UPDATABLE, u" IMAGE_ATTRIBUTE_IMAGE_UPDATABLE"},
      {IMAGE_ATTRIBUTE_RESET_REQUIRED, u" IMAGE_ATTRIBUTE_RESET_REQUIRED"},
      {IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED, u" IMAGE_ATTRIBUTE_AUTHENTICATION_REQUIRED"},
      {IMAGE_ATTRIBUTE_IN_USE, u" IMAGE_ATTRIBUTE_IN_USE"},
      {IMAGE_ATTRIBUTE_UEFI_IMAGE, u" IMAGE_ATTRIBUTE_UEFI_IMAGE"},
  };
  RETURN_IF_ERROR(Text.Append(u"("));
  // Each name brings its own leading blank: updatable and in use give "(
  // IMAGE_ATTRIBUTE_IMAGE_UPDATABLE IMAGE_ATTRIBUTE_IN_USE )", and no bit set gives "( )". Bits
  // outside the table are not shown.
  for (const AttributeName& Each : kNames) {
    if ((Image.AttributesSetting & Each.Bit) != 0) RETURN_IF_ERROR(Text.Append(Each.Name));
  }
  return Text.Append(u" )");
}

EFI_STATUS AppendImageInfo(PoolString& Text, UINTN Number, UINT32 Version,
                           const EFI_FIRMWARE_IMAGE_DESCRIPTOR& Image) {
  // Built as a string of its own first, because the template has one %s for it in the middle of
  // the block.
  PoolString Attributes;
  RETURN_IF_ERROR(AppendAttributes(Attributes, Image));
  // Must agree with DescriptorStride about versions: 0 and 1 share the first form, 2 has its own,
  // and later ones take the third.
  const EFI_STRING_ID Template = Version <= 1   ? DumpStr::ImageInfoV1
                                 : Version == 2 ? DumpStr::ImageInfoV2
                                                : DumpStr::ImageInfoV3;
  // A template takes the arguments that it has conversions for; the later ones are ignored.
  return AppendTemplate(Text, Template, Number, Image.ImageIndex, &Image.ImageTypeId, Image.ImageId,
                        Image.ImageIdName != nullptr ? Image.ImageIdName : u"", Image.Version,
                        Image.VersionName != nullptr ? Image.VersionName : u"", UINT64{Image.Size},
                        Image.AttributesSupported, Attributes.CStr(), Image.Compatibilities,
                        Image.LowestSupportedImageVersion, Image.LastAttemptVersion,
                        Image.LastAttemptStatus, Image.HardwareInstance);
}

// Whether two images share an ImageId, which only counts once any image has an index.
bool ImageIdsRepeat(std::span<const EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images) {
  const bool Indexed = std::any_of(Images.begin(), Images.end(),
                                   [](const auto& Image) { return Image.ImageIndex != 0; });
  if (!Indexed) return false;
  for (UINTN First = 0; First < Images.size(); ++First) {
    // Starting after First compares each pair once and no image with itself. For the ids 5, 7, 5
    // the pair of the first and the third is the one that answers true.
    for (UINTN Second = First + 1; Second < Images.size(); ++Second) {
      if (Images[First].ImageId == Images[Second].ImageId) return true;
    }
  }
  return false;
}

PoolString DumpFirmwareManagement(EFI_HANDLE Handle, bool Verbose) {
  auto* const Management = ProtocolOn<EFI_FIRMWARE_MANAGEMENT_PROTOCOL>(Handle);
  if (Management == nullptr) return {};
  if (!Verbose) return PoolString::CopyOf(u"FirmwareManagement");
  UINTN Size = 0;
  UINT32 Version = 0;
  UINT8 Count = 0;
  UINTN DescriptorSize = 0;
  UINT32 PackageVersion = 0;
  CHAR16* PackageName = nullptr;
  // The first of two calls. With no buffer and size 0 it should fail with EFI_BUFFER_TOO_SMALL and
  // put the needed size in Size.
  EFI_STATUS Status = Management->GetImageInfo(Management, &Size, nullptr, &Version, &Count,
                                               &DescriptorSize, &PackageVersion, &PackageName);
  // The driver allocates the package name for its caller, and the first call may already have done
  // so.
  PoolPtr<CHAR16> OwnedName{PackageName};
  // Any other status ends the dump, success included, since then there are no descriptors to
  // fetch.
  if (Status != EFI_BUFFER_TOO_SMALL) return {};
  PoolBytes Buffer;
  if (EFI_ERROR(Buffer.Resize(Size))) return {};
  // OwnedName already holds the first call's name. If the second call left this pointer alone, the
  // same name would otherwise be taken over, and freed, twice.
  PackageName = nullptr;
  Status = Management->GetImageInfo(
      Management, &Size, reinterpret_cast<EFI_FIRMWARE_IMAGE_DESCRIPTOR*>(Buffer.data()), &Version,
      &Count, &DescriptorSize, &PackageVersion, &PackageName);
  // Releases the first name and takes the second, before the status check, so that a failing call
  // leaks nothing.
  OwnedName = PoolPtr<CHAR16>{PackageName};
  // A descriptor version above the one that the structure describes could have another layout, so
  // it is not decoded.
  if (EFI_ERROR(Status) || Version > EFI_FIRMWARE_IMAGE_DESCRIPTOR_VERSION) return {};

  // Each descriptor is copied out whole, so that a short buffer cannot be read past.
  const ByteReader Reader{std::span{Buffer.data(), std::min(Size, Buffer.size())}};
  const UINTN Stride = DescriptorStride(Version);
  PoolVector<EFI_FIRMWARE_IMAGE_DESCRIPTOR> Images;
  for (UINTN Index = 0; Index < Count; ++Index) {
    // In version 1 the third descriptor is the 88 bytes from 176 on. If one does not fit, the
    // whole dump is given up, not cut short.
    const std::optional<ByteSpan> Bytes = Reader.BytesAt(Index * Stride, Stride);
    if (!Bytes) return {};
    // Zeroed, because older descriptors fill only the front of the structure: in version 1 the
    // bytes from 88 on stay 0. Later code can then treat every image as the newest type.
    EFI_FIRMWARE_IMAGE_DESCRIPTOR Image{};
    __builtin_memcpy(static_cast<void*>(&Image), Bytes->data(), Bytes->size());
    if (EFI_ERROR(Images.Append(Image))) return {};
  }
  PoolString Text =
      FromTemplate(DumpStr::FirmwareImages, UINT64{Size}, Version, Count, UINT64{DescriptorSize},
                   PackageVersion, OwnedName ? OwnedName.Get() : u"");
  for (UINTN Index = 0; Text && Index < Images.size(); ++Index) {
    if (EFI_ERROR(AppendImageInfo(Text, Index, Version, Images[Index]))) return {};
  }
  // A remark after the last image, added only when two ids are equal. A failure to add it discards
  // the dump like the other failures.
  if (Text && ImageIdsRepeat(Images) && EFI_ERROR(AppendTemplate(Text, DumpStr::ImageIdsRepeat))) {
    return {};
  }
  return Text;
}

// Ties a protocol's GUID to the function that describes it.
struct DumperRow {
  const EFI_GUID* Protocol;
  Dumper Dump;
};
// Supporting another protocol takes a dumper with this signature and a row here. The dumpers look
// up their interface on the handle themselves, so a row must pair a GUID with the dumper that asks
// for that same protocol.
constexpr DumperRow kDumpers[] = {
    {&EFI_LOADED_IMAGE_PROTOCOL::kGuid, DumpLoadedImage},
    {&EFI_DEVICE_PATH_PROTOCOL::kGuid, DumpDevicePath},
    {&kLoadedImageDevicePathProtocolGuid, DumpImageDevicePath},
    {&EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, DumpSimpleTextOut},
    {&EFI_GRAPHICS_OUTPUT_PROTOCOL::kGuid, DumpGraphicsOutput},
    {&EFI_BLOCK_IO_PROTOCOL::kGuid, DumpBlockIo},
    {&EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL::kGuid, DumpPciRootBridgeIo},
    {&EFI_PCI_IO_PROTOCOL::kGuid, DumpPciIo},
    {&EFI_USB_IO_PROTOCOL::kGuid, DumpUsbIo},
    {&EFI_EDID_DISCOVERED_PROTOCOL::kGuid, DumpEdidDiscovered},
    {&EFI_EDID_ACTIVE_PROTOCOL::kGuid, DumpEdidActive},
    {&EFI_DEBUG_SUPPORT_PROTOCOL::kGuid, DumpDebugSupport},
    {&EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL::kGuid, DumpBusSpecificDriverOverride},
    {&EFI_ADAPTER_INFORMATION_PROTOCOL::kGuid, DumpAdapterInfo},
    {&EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL::kGuid, DumpSupportedEfiVersion},
    {&EFI_FIRMWARE_MANAGEMENT_PROTOCOL::kGuid, DumpFirmwareManagement},
    {&EFI_PARTITION_INFO_PROTOCOL::kGuid, DumpPartitionInfo},
};

}  // namespace

// Null covers several cases: no handle, a protocol without a row, a handle that lacks the
// protocol, a dumper with nothing to say in the short form, and a failure while the text was
// built. The caller gets no status to tell them apart.
PoolString HandleParsingDumpProtocol(EFI_HANDLE Handle, const EFI_GUID& Protocol, bool Verbose) {
  if (Handle == nullptr) return {};
  for (const DumperRow& Row : kDumpers) {
    // Compares the GUIDs by value, so the caller may pass its own copy. The first matching row
    // answers, and its null is returned without trying further rows.
    if (*Row.Protocol == Protocol) return Row.Dump(Handle, Verbose);
  }
  return {};
}
