// Reads and checks the headers of an image file.
#include "ImageHeaders.h"

#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

namespace {

union AnyHeader {
  EFI_IMAGE_NT_HEADERS64 Pe32Plus;
  EFI_IMAGE_NT_HEADERS32 Pe32;
  EFI_TE_IMAGE_HEADER Te;
};

constexpr UINT16 kKnownMachines[] = {EFI_IMAGE_MACHINE_IA32, EFI_IMAGE_MACHINE_X64,
                                     EFI_IMAGE_MACHINE_EBC, EFI_IMAGE_MACHINE_AARCH64};
constexpr UINT64 kMaxFileSize = UINT32_MAX;

EFI_STATUS Inconsistent(PE_COFF_IMAGE_CONTEXT& Context) {
  return Fail(Context, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
}

EFI_STATUS ReadFromMemory(const void* Handle, UINTN FileOffset, UINTN* ReadSize, void* Buffer) {
  const ByteSpan File = *static_cast<const ByteSpan*>(Handle);
  const ByteSpan Rest = File.subspan(std::min(FileOffset, File.size()));
  *ReadSize = std::min(*ReadSize, Rest.size());
  CopyMem(Buffer, Rest.data(), *ReadSize);
  return EFI_SUCCESS;
}

EFI_STATUS CheckFileHolds(PE_COFF_IMAGE_CONTEXT& Context, UINT64 Offset, UINT64 Size) {
  if (Size == 0) return EFI_SUCCESS;
  if (!FitsWithin(Offset, Size, kMaxFileSize)) return Inconsistent(Context);
  UINT8 LastByte = 0;
  return ReadImageFile(Context, Offset + Size - 1, sizeof LastByte, &LastByte);
}

bool HasSizeButNoAddress(const EFI_IMAGE_DATA_DIRECTORY& Directory) {
  return Directory.Size != 0 && Directory.VirtualAddress == 0;
}

EFI_STATUS ParseTe(PE_COFF_IMAGE_CONTEXT& Context, const EFI_TE_IMAGE_HEADER& Te,
                   ImageHeaders& Headers) {
  if (Te.StrippedSize <= sizeof Te || Te.BaseOfCode <= Te.StrippedSize ||
      std::ranges::any_of(Te.DataDirectory, HasSizeButNoAddress)) {
    return Inconsistent(Context);
  }
  const UINT32 Adjustment = Te.StrippedSize - sizeof Te;
  Headers = {.SectionTable = Context.PeCoffHeaderOffset + sizeof Te,
             .NumberOfSections = Te.NumberOfSections,
             .Adjustment = Adjustment,
             .LinkedAddress = Te.ImageBase + Adjustment,
             .ImageBaseOffset = offsetof(EFI_TE_IMAGE_HEADER, ImageBase),
             .ImageBaseSize = sizeof Te.ImageBase,
             .AddressOfEntryPoint = Te.AddressOfEntryPoint,
             .Relocations = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC],
             .Debug = Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_DEBUG]};
  Context.IsTeImage = true;
  Context.Machine = Te.Machine;
  Context.ImageType = Te.Subsystem;
  Context.ImageSize = 0;  // Known once the sections have been seen.
  Context.SectionAlignment = 0;
  Context.SizeOfHeaders = Te.BaseOfCode - Adjustment;
  Context.RelocationsStripped = Headers.Relocations.VirtualAddress == 0;
  return EFI_SUCCESS;
}

template <typename NtHeaders>
EFI_STATUS ParsePe(PE_COFF_IMAGE_CONTEXT& Context, const NtHeaders& Pe, ImageHeaders& Headers) {
  const auto& Optional = Pe.OptionalHeader;
  const UINT64 DirectoryCount = Optional.NumberOfRvaAndSizes;
  const UINT64 OptionalSize = sizeof Optional - sizeof Optional.DataDirectory +
                              DirectoryCount * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  const UINT64 SectionTable =
      Context.PeCoffHeaderOffset + offsetof(NtHeaders, OptionalHeader) + OptionalSize;
  const UINT64 SectionTableSize = Pe.FileHeader.NumberOfSections * sizeof(EFI_IMAGE_SECTION_HEADER);
  if (DirectoryCount > EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES ||
      Pe.FileHeader.SizeOfOptionalHeader != OptionalSize ||
      SectionTable >= Optional.SizeOfHeaders ||
      !FitsWithin(SectionTable, SectionTableSize, Optional.SizeOfHeaders) ||
      Optional.SizeOfHeaders >= Optional.SizeOfImage) {
    return Inconsistent(Context);
  }
  const auto Directory = [&](UINTN Index) {
    return Index < DirectoryCount ? Optional.DataDirectory[Index] : EFI_IMAGE_DATA_DIRECTORY{};
  };
  Headers = {.SectionTable = SectionTable,
             .NumberOfSections = Pe.FileHeader.NumberOfSections,
             .LinkedAddress = Optional.ImageBase,
             .ImageBaseOffset = offsetof(NtHeaders, OptionalHeader.ImageBase),
             .ImageBaseSize = sizeof Optional.ImageBase,
             .AddressOfEntryPoint = Optional.AddressOfEntryPoint,
             .Resources = Directory(EFI_IMAGE_DIRECTORY_ENTRY_RESOURCE),
             .Security = Directory(EFI_IMAGE_DIRECTORY_ENTRY_SECURITY),
             .Relocations = Directory(EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC),
             .Debug = Directory(EFI_IMAGE_DIRECTORY_ENTRY_DEBUG)};
  Context.IsTeImage = false;
  Context.Machine = Pe.FileHeader.Machine;
  Context.ImageType = Optional.Subsystem;
  Context.ImageSize = Optional.SizeOfImage;
  Context.SectionAlignment = Optional.SectionAlignment;
  Context.SizeOfHeaders = Optional.SizeOfHeaders;
  Context.RelocationsStripped =
      (Pe.FileHeader.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
  return EFI_SUCCESS;
}

EFI_STATUS ParseHeader(PE_COFF_IMAGE_CONTEXT& Context, const AnyHeader& Header,
                       ImageHeaders& Headers) {
  if (Header.Te.Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    return ParseTe(Context, Header.Te, Headers);
  }
  if (Header.Pe32.Signature == EFI_IMAGE_NT_SIGNATURE) {
    const UINT16 Magic = Header.Pe32.OptionalHeader.Magic;
    if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC) return ParsePe(Context, Header.Pe32, Headers);
    if (Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC)
      return ParsePe(Context, Header.Pe32Plus, Headers);
  }
  return Fail(Context, IMAGE_ERROR_FORMAT, EFI_UNSUPPORTED);
}

EFI_STATUS ReadHeaders(PE_COFF_IMAGE_CONTEXT& Context, ImageHeaders& Headers) {
  EFI_IMAGE_DOS_HEADER Dos;
  RETURN_IF_ERROR(ReadImageFile(Context, 0, sizeof Dos, &Dos));
  Context.PeCoffHeaderOffset = Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE ? Dos.e_lfanew : 0;

  AnyHeader Header;
  RETURN_IF_ERROR(ReadImageFile(Context, Context.PeCoffHeaderOffset, sizeof Header, &Header));
  RETURN_IF_ERROR(ParseHeader(Context, Header, Headers));
  RETURN_IF_ERROR(CheckFileHolds(Context, 0, Context.SizeOfHeaders));
  return CheckFileHolds(Context, Headers.Security.VirtualAddress, Headers.Security.Size);
}

EFI_STATUS CheckSection(PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers,
                        const EFI_IMAGE_SECTION_HEADER& Section) {
  if (Section.SizeOfRawData == 0) return EFI_SUCCESS;
  const UINT64 EndOfHeaders = Context.SizeOfHeaders + Headers.Adjustment;
  if (Section.VirtualAddress < EndOfHeaders || Section.PointerToRawData < EndOfHeaders) {
    return Inconsistent(Context);
  }
  return CheckFileHolds(Context, Section.PointerToRawData - Headers.Adjustment,
                        Section.SizeOfRawData);
}

// Looks for the CodeView entry if Section holds the debug directory.
EFI_STATUS FindCodeViewEntry(PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers,
                             const EFI_IMAGE_SECTION_HEADER& Section) {
  const UINT32 Rva = Headers.Debug.VirtualAddress;
  if (Context.DebugDirectoryEntryRva != 0 || Section.SizeOfRawData == 0 ||
      Rva < Section.VirtualAddress || Rva - Section.VirtualAddress >= Section.VirtualSize) {
    return EFI_SUCCESS;
  }
  const UINT64 Directory =
      UINT64{Section.PointerToRawData} - Headers.Adjustment + (Rva - Section.VirtualAddress);
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Entry;
  for (UINT64 Offset = 0; Offset < Headers.Debug.Size; Offset += sizeof Entry) {
    RETURN_IF_ERROR(ReadImageFile(Context, Directory + Offset, sizeof Entry, &Entry));
    if (Entry.Type != EFI_IMAGE_DEBUG_TYPE_CODEVIEW) continue;
    Context.DebugDirectoryEntryRva = static_cast<UINT32>(Rva + Offset);
    // A record that no section covers is loaded behind the last one.
    if (!Context.IsTeImage && Entry.RVA == 0 && Entry.FileOffset != 0) {
      Context.ImageSize += Entry.SizeOfData;
    }
    break;
  }
  return EFI_SUCCESS;
}

AnyHeader HeaderInMemory(const void* Image) {
  const auto Dos = ReadUnaligned<EFI_IMAGE_DOS_HEADER>(Image);
  return ReadUnaligned<AnyHeader>(
      AtOffset(Image, Dos.e_magic == EFI_IMAGE_DOS_SIGNATURE ? Dos.e_lfanew : 0));
}

}  // namespace

EFI_STATUS ReadImageFile(PE_COFF_IMAGE_CONTEXT& Context, UINT64 Offset, UINTN Size, void* Buffer) {
  UINTN ReadSize = Size;
  const EFI_STATUS Status = Context.ImageRead(Context.Handle, Offset, &ReadSize, Buffer);
  if (ReadSize != Size) return Fail(Context, IMAGE_ERROR_READ, EFI_UNSUPPORTED);
  return EFI_ERROR(Status) ? Fail(Context, IMAGE_ERROR_READ, Status) : EFI_SUCCESS;
}

EFI_STATUS ReadSectionHeader(PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers,
                             UINTN Index, EFI_IMAGE_SECTION_HEADER& Section) {
  return ReadImageFile(Context, Headers.SectionTable + Index * sizeof Section, sizeof Section,
                       &Section);
}

EFI_STATUS InspectImage(PE_COFF_IMAGE_CONTEXT& Context, ImageHeaders& Headers) {
  Context.ImageError = IMAGE_ERROR_NONE;
  RETURN_IF_ERROR(ReadHeaders(Context, Headers));
  if (std::ranges::count(kKnownMachines, Context.Machine) == 0) return EFI_UNSUPPORTED;

  Context.ImageAddress = Headers.LinkedAddress;
  Context.DestinationAddress = 0;
  Context.DebugDirectoryEntryRva = 0;
  Context.CodeView = nullptr;
  Context.PdbPointer = nullptr;

  EFI_IMAGE_SECTION_HEADER Section{};
  for (UINTN Index = 0; Index < Headers.NumberOfSections; ++Index) {
    RETURN_IF_ERROR(ReadSectionHeader(Context, Headers, Index, Section));
    RETURN_IF_ERROR(CheckSection(Context, Headers, Section));
    RETURN_IF_ERROR(FindCodeViewEntry(Context, Headers, Section));
  }
  if (Context.IsTeImage) {
    const UINT64 End = UINT64{Section.VirtualAddress} + Section.VirtualSize;
    if (End < Context.SizeOfHeaders + Headers.Adjustment) return Inconsistent(Context);
    Context.ImageSize = End - Headers.Adjustment;
  }
  return EFI_SUCCESS;
}

std::optional<ImageHeaders> LoadedHeaders(const PE_COFF_IMAGE_CONTEXT& Context) {
  if (Context.PeCoffHeaderOffset >= Context.ImageSize) return std::nullopt;
  AnyHeader Header{};
  CopyMem(&Header, ToPointer(Context.ImageAddress + Context.PeCoffHeaderOffset),
          std::min<UINT64>(sizeof Header, Context.ImageSize - Context.PeCoffHeaderOffset));
  PE_COFF_IMAGE_CONTEXT Scratch = Context;
  ImageHeaders Headers{};
  if (EFI_ERROR(ParseHeader(Scratch, Header, Headers)) ||
      Headers.SectionTable > Context.ImageSize) {
    return std::nullopt;
  }
  return Headers;
}

PE_COFF_IMAGE_CONTEXT ImageContextFor(const ByteSpan& File) {
  return {.ImageRead = ReadFromMemory, .Handle = &File};
}

EFI_STATUS PeCoffLoaderGetImageInfo(PE_COFF_IMAGE_CONTEXT& Context) {
  ImageHeaders Headers{};
  return InspectImage(Context, Headers);
}

UINT16 PeCoffLoaderGetMachineType(const void* Pe32Data) {
  ASSERT_NOT_NULL(Pe32Data);
  const AnyHeader Header = HeaderInMemory(Pe32Data);
  if (Header.Te.Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) return Header.Te.Machine;
  return Header.Pe32.Signature == EFI_IMAGE_NT_SIGNATURE ? Header.Pe32.FileHeader.Machine : 0;
}

bool PeCoffLoaderIsStripped(const void* Pe32Data) {
  const AnyHeader Header = HeaderInMemory(Pe32Data);
  if (Header.Te.Signature == EFI_TE_IMAGE_HEADER_SIGNATURE) {
    return Header.Te.DataDirectory[EFI_TE_IMAGE_DIRECTORY_ENTRY_BASERELOC].VirtualAddress == 0;
  }
  return (Header.Pe32.FileHeader.Characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) != 0;
}
