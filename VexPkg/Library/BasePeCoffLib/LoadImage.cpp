// Lays an image file out in memory, and finds its debug record and HII resource there.
#include <algorithm>

#include <Library/MemoryLib.h>

#include "ImageHeaders.h"

namespace {

constexpr CHAR16 kHiiResourceName[] = {3, u'H', u'I', u'I'};  // Counted, not terminated.
constexpr UINTN kResourceSubDirectoryLevels = 2;              // Name and language.

// Wanted is the image as its file describes it.
EFI_STATUS CheckLoadAddress(PE_COFF_IMAGE_CONTEXT& Context, const PE_COFF_IMAGE_CONTEXT& Wanted) {
  if (Context.ImageSize < Wanted.ImageSize) {
    return Fail(Context, IMAGE_ERROR_BUFFER_SIZE, EFI_BUFFER_TOO_SMALL);
  }
  if (Context.ImageAddress == 0) return Fail(Context, IMAGE_ERROR_ADDRESS, EFI_INVALID_PARAMETER);
  if (Wanted.RelocationsStripped) {
    if (Wanted.ImageType == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
      return Fail(Context, IMAGE_ERROR_STRIPPED_RUNTIME_DRIVER, EFI_LOAD_ERROR);
    }
    if (Context.ImageAddress != Wanted.ImageAddress) {
      return Fail(Context, IMAGE_ERROR_ADDRESS, EFI_INVALID_PARAMETER);
    }
  }
  if (!Wanted.IsTeImage && !IsAligned(Context.ImageAddress, Wanted.SectionAlignment)) {
    return Fail(Context, IMAGE_ERROR_ALIGNMENT, EFI_INVALID_PARAMETER);
  }
  return EFI_SUCCESS;
}

EFI_STATUS LoadBytes(PE_COFF_IMAGE_CONTEXT& Context, UINT64 FileOffset, UINTN Size, void* Target) {
  return EFI_ERROR(ReadImageFile(Context, FileOffset, Size, Target)) ? EFI_LOAD_ERROR : EFI_SUCCESS;
}

EFI_STATUS LoadSection(PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers,
                       const EFI_IMAGE_SECTION_HEADER& Section) {
  const UINT32 Size = Section.VirtualSize != 0 ? Section.VirtualSize : Section.SizeOfRawData;
  const UINT32 Stored = std::min(Size, Section.SizeOfRawData);
  if (Size == 0) return EFI_SUCCESS;
  UINT8* const Target = ImageBytes(Context, Headers, Section.VirtualAddress, Size);
  if (Target == nullptr) return Fail(Context, IMAGE_ERROR_SECTION, EFI_LOAD_ERROR);
  if (Stored != 0) {
    RETURN_IF_ERROR(
        LoadBytes(Context, Section.PointerToRawData - Headers.Adjustment, Stored, Target));
  }
  ZeroMem(Target + Stored, Size - Stored);
  return EFI_SUCCESS;
}

EFI_STATUS LoadCodeView(PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers,
                        const EFI_IMAGE_SECTION_HEADER& LastSection) {
  using DebugEntry = EFI_IMAGE_DEBUG_DIRECTORY_ENTRY;
  if (Context.DebugDirectoryEntryRva == 0) return EFI_SUCCESS;
  UINT8* const Stored =
      ImageBytes(Context, Headers, Context.DebugDirectoryEntryRva, sizeof(DebugEntry));
  if (Stored == nullptr) return Fail(Context, IMAGE_ERROR_RELOCATION, EFI_LOAD_ERROR);

  auto Entry = ReadUnaligned<DebugEntry>(Stored);
  const bool OnlyInFile = Entry.RVA == 0;
  if (OnlyInFile && Entry.FileOffset == 0) return EFI_SUCCESS;
  if (OnlyInFile) {
    Entry.RVA =
        LastSection.VirtualAddress + std::max(LastSection.SizeOfRawData, LastSection.VirtualSize);
  }
  UINT8* const Record = ImageBytes(Context, Headers, Entry.RVA, Entry.SizeOfData);
  if (Record == nullptr) return Fail(Context, IMAGE_ERROR_RELOCATION, EFI_LOAD_ERROR);
  if (OnlyInFile) {
    RETURN_IF_ERROR(
        LoadBytes(Context, Entry.FileOffset - Headers.Adjustment, Entry.SizeOfData, Record));
    WriteUnaligned(Stored, Entry);
  }

  ByteReader Reader{Record, Entry.SizeOfData};
  const UINTN PathOffset = CodeViewPathOffset(Reader.Peek<UINT32>().value_or(0));
  if (PathOffset == 0 || !Reader.Seek(PathOffset)) {
    return Fail(Context, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  }
  Context.CodeView = Record;
  if (const auto Path = Reader.ReadString8()) Context.PdbPointer = Path->data();
  return EFI_SUCCESS;
}

// The RVA of the first resource below Entry; 0 when it lies deeper than resources do.
std::optional<UINT32> FirstResource(const ByteReader& Resources,
                                    EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY Entry) {
  for (UINTN Level = 0; (Entry.OffsetToData & kResourceIndirect) != 0; ++Level) {
    if (Level == kResourceSubDirectoryLevels) return 0;
    const auto First = Resources.ReadAt<EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY>(
        (Entry.OffsetToData & ~kResourceIndirect) + sizeof(EFI_IMAGE_RESOURCE_DIRECTORY));
    if (!First) return std::nullopt;
    Entry = *First;
  }
  const auto Data = Resources.ReadAt<EFI_IMAGE_RESOURCE_DATA_ENTRY>(Entry.OffsetToData);
  return Data ? std::optional{Data->OffsetToData} : std::nullopt;
}

// The RVA of the HII packages, 0 without any, and nothing when the directory is malformed.
std::optional<UINT32> FindHiiResource(ByteReader Resources) {
  const auto Root = Resources.Read<EFI_IMAGE_RESOURCE_DIRECTORY>();
  if (!Root) return std::nullopt;
  for (UINTN Index = 0; Index < Root->NumberOfNamedEntries; ++Index) {
    const auto Entry = Resources.Read<EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY>();
    if (!Entry) return std::nullopt;
    if ((Entry->Name & kResourceIndirect) == 0) continue;
    const UINT32 NameOffset = Entry->Name & ~kResourceIndirect;
    if (!Resources.ReadAt<UINT16>(NameOffset)) return std::nullopt;
    const auto Name = Resources.BytesAt(NameOffset, sizeof kHiiResourceName);
    if (!Name || !std::ranges::equal(*Name, BytesOf(kHiiResourceName))) continue;
    if (const auto Rva = FirstResource(Resources, *Entry); Rva != 0U) return Rva;
  }
  return 0;
}

EFI_STATUS LocateHiiResource(PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers) {
  Context.HiiResourceData = 0;
  const auto [DirectoryRva, Size] = Headers.Resources;
  if (Size == 0) return EFI_SUCCESS;
  const UINT8* const Directory = ImageBytes(Context, Headers, DirectoryRva, Size);
  const auto Rva = Directory != nullptr ? FindHiiResource({Directory, Size}) : std::nullopt;
  if (!Rva) return Fail(Context, IMAGE_ERROR_UNSUPPORTED, EFI_UNSUPPORTED);
  if (*Rva != 0) Context.HiiResourceData = ToAddress(ImageBytes(Context, Headers, *Rva, 1));
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PeCoffLoaderLoadImage(PE_COFF_IMAGE_CONTEXT& Context) {
  PE_COFF_IMAGE_CONTEXT Wanted = Context;
  ImageHeaders Headers{};
  const EFI_STATUS Status = InspectImage(Wanted, Headers);
  Context.ImageError = Wanted.ImageError;
  RETURN_IF_ERROR(Status);
  RETURN_IF_ERROR(CheckLoadAddress(Context, Wanted));

  RETURN_IF_ERROR(LoadBytes(Context, 0, Wanted.SizeOfHeaders, ToPointer(Context.ImageAddress)));
  EFI_IMAGE_SECTION_HEADER Section{};
  for (UINTN Index = 0; Index < Headers.NumberOfSections; ++Index) {
    if (EFI_ERROR(ReadSectionHeader(Context, Headers, Index, Section))) return EFI_LOAD_ERROR;
    RETURN_IF_ERROR(LoadSection(Context, Headers, Section));
  }

  Context.EntryPoint = ToAddress(ImageBytes(Context, Headers, Headers.AddressOfEntryPoint, 1));
  if (Context.EntryPoint == 0) return Fail(Context, IMAGE_ERROR_ADDRESS, EFI_INVALID_PARAMETER);
  Context.FixupDataSize = Headers.Relocations.Size / sizeof(UINT16) * sizeof(UINT64);
  Context.FixupData = nullptr;

  RETURN_IF_ERROR(LoadCodeView(Context, Headers, Section));
  return LocateHiiResource(Context, Headers);
}
