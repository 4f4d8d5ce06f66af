// Writes a program as a PE32+ image.
#include <map>

#include <IndustryStandard/PeImage.h>

#include "Image.h"

namespace {

EFI_IMAGE_DATA_DIRECTORY AddSection(Image& Program, const char* Name, const Bytes& Contents) {
  const UINT32 Address = Append(Program.Memory, Contents, EFI_PAGE_SIZE);
  const auto Size = static_cast<UINT32>(Contents.size());
  Program.Sections.push_back({.Name = Name, .Address = Address, .Size = Size});
  return {Address, Size};
}

Bytes BaseRelocations(const Image& Program) {
  // An image without a block would count as one that cannot be moved, so there is always one.
  std::map<UINT32, std::vector<UINT16>> Pages;
  if (Program.Pointers.empty()) Pages[EFI_PAGE_SIZE].resize(2);
  for (const UINT32 Pointer : Program.Pointers) {
    Pages[AlignDown(Pointer, EFI_PAGE_SIZE)].push_back(
        EFI_IMAGE_REL_BASED_DIR64 << kRelocationTypeShift | (Pointer & kRelocationOffsetMask));
  }
  Bytes Blocks;
  for (auto& [Page, Entries] : Pages) {
    Entries.resize(AlignUp(Entries.size(), 2), EFI_IMAGE_REL_BASED_ABSOLUTE);
    const UINT32 Size = sizeof(EFI_IMAGE_BASE_RELOCATION) + Entries.size() * sizeof(UINT16);
    Append(Blocks, EFI_IMAGE_BASE_RELOCATION{Page, Size});
    Append(Blocks, Entries);
  }
  return Blocks;
}

EFI_IMAGE_DATA_DIRECTORY AddDebugDirectory(Image& Program, const std::string& SymbolFile) {
  Bytes Record = ToBytes(EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY{.Signature = CODEVIEW_SIGNATURE_RSDS});
  Append(Record, SymbolFile);
  const UINT32 Directory = AlignUp(Program.Memory.size(), EFI_PAGE_SIZE);
  const UINT32 RecordAddress = Directory + sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY);
  Bytes Contents =
      ToBytes(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY{.Type = EFI_IMAGE_DEBUG_TYPE_CODEVIEW,
                                              .SizeOfData = static_cast<UINT32>(Record.size()),
                                              .RVA = RecordAddress,
                                              .FileOffset = RecordAddress});
  Append(Contents, Record);
  AddSection(Program, ".debug", Contents);
  return {Directory, sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY)};
}

EFI_IMAGE_SECTION_HEADER SectionHeader(const ImageSection& Section) {
  EFI_IMAGE_SECTION_HEADER Header{
      .VirtualSize = Section.Size,
      .VirtualAddress = Section.Address,
      .SizeOfRawData = AlignUp(Section.Size, EFI_PAGE_SIZE),
      .PointerToRawData = Section.Address,
      .Characteristics = EFI_IMAGE_SCN_MEM_READ | (Section.Writable ? EFI_IMAGE_SCN_MEM_WRITE : 0) |
                         (Section.Executable ? EFI_IMAGE_SCN_CNT_CODE | EFI_IMAGE_SCN_MEM_EXECUTE
                                             : EFI_IMAGE_SCN_CNT_INITIALIZED_DATA)};
  Section.Name.copy(Header.Name, sizeof(Header.Name));
  return Header;
}

EFI_IMAGE_NT_HEADERS64 NtHeaders(const Image& Program, UINT16 Subsystem) {
  EFI_IMAGE_NT_HEADERS64 Headers{
      .Signature = EFI_IMAGE_NT_SIGNATURE,
      .FileHeader = {.Machine = EFI_IMAGE_MACHINE_X64,
                     .NumberOfSections = static_cast<UINT16>(Program.Sections.size()),
                     .SizeOfOptionalHeader = sizeof(EFI_IMAGE_OPTIONAL_HEADER64),
                     .Characteristics =
                         EFI_IMAGE_FILE_EXECUTABLE_IMAGE | EFI_IMAGE_FILE_LARGE_ADDRESS_AWARE},
      .OptionalHeader = {.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC,
                         .AddressOfEntryPoint = Program.EntryPoint,
                         .BaseOfCode = Program.Sections.front().Address,
                         .SectionAlignment = EFI_PAGE_SIZE,
                         .FileAlignment = EFI_PAGE_SIZE,
                         .SizeOfImage = static_cast<UINT32>(Program.Memory.size()),
                         .SizeOfHeaders = EFI_PAGE_SIZE,
                         .Subsystem = Subsystem,
                         .NumberOfRvaAndSizes = EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES}};
  EFI_IMAGE_OPTIONAL_HEADER64& Optional = Headers.OptionalHeader;
  for (const ImageSection& Section : Program.Sections) {
    (Section.Executable ? Optional.SizeOfCode : Optional.SizeOfInitializedData) +=
        AlignUp(Section.Size, EFI_PAGE_SIZE);
  }
  return Headers;
}

}  // namespace

Bytes WritePe(Image Program, UINT16 Subsystem, const std::string& SymbolFile) {
  const EFI_IMAGE_DATA_DIRECTORY Debug = AddDebugDirectory(Program, SymbolFile);
  const EFI_IMAGE_DATA_DIRECTORY Relocations =
      AddSection(Program, ".reloc", BaseRelocations(Program));
  Pad(Program.Memory, EFI_PAGE_SIZE);

  EFI_IMAGE_NT_HEADERS64 Nt = NtHeaders(Program, Subsystem);
  Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_DEBUG] = Debug;
  Nt.OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC] = Relocations;

  Bytes Headers = ToBytes(EFI_IMAGE_DOS_HEADER{.e_magic = EFI_IMAGE_DOS_SIGNATURE,
                                               .e_lfanew = sizeof(EFI_IMAGE_DOS_HEADER)});
  Append(Headers, Nt);
  for (const ImageSection& Section : Program.Sections) Append(Headers, SectionHeader(Section));
  Require(Headers.size() <= EFI_PAGE_SIZE, "too many sections");
  Store(Program.Memory, 0, Headers);
  return Program.Memory;
}
