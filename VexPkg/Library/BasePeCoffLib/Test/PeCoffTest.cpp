// Loads a small image, whole and damaged, into a buffer of exactly its size.
#include <vector>

#include <Host/HostTest.h>
#include <Library/ImageLookupLib.h>
#include <Library/MemoryLib.h>
#include <Library/PeCoffLib.h>

namespace {

constexpr UINT64 kLinkedAt = 0x140000000;
constexpr UINT32 kSectionRva = 0x400;
constexpr UINT32 kZeroedSize = 0x40;

constexpr UINT16 Relocation(UINT16 Type, UINTN Offset) { return Type << 12 | Offset; }

struct Contents {
  UINT64 Pointer = kLinkedAt + 0x410;
  UINT32 Pointer32 = static_cast<UINT32>(kLinkedAt + 0x414);
  EFI_IMAGE_BASE_RELOCATION Block{kSectionRva, 16};
  UINT16 Entries[4] = {Relocation(EFI_IMAGE_REL_BASED_DIR64, 0),
                       Relocation(EFI_IMAGE_REL_BASED_HIGHLOW, 8)};
  EFI_IMAGE_DEBUG_DIRECTORY_ENTRY Debug{.Type = EFI_IMAGE_DEBUG_TYPE_CODEVIEW, .SizeOfData = 32};
  EFI_IMAGE_DEBUG_CODEVIEW_RSDS_ENTRY CodeView{.Signature = CODEVIEW_SIGNATURE_RSDS};
  CHAR8 Path[8] = "a/B.dll";
  struct {
    EFI_IMAGE_RESOURCE_DIRECTORY Root{.NumberOfNamedEntries = 1};
    EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY Named{kResourceIndirect | 24, kResourceIndirect | 32};
    CHAR16 Name[4] = {3, u'H', u'I', u'I'};
    EFI_IMAGE_RESOURCE_DIRECTORY Inner{.NumberOfIdEntries = 1};
    EFI_IMAGE_RESOURCE_DIRECTORY_ENTRY Numbered{1, 56};
    EFI_IMAGE_RESOURCE_DATA_ENTRY Data{.OffsetToData = 0x408};
  } Resources;
};

// One section, which lies lower in the file than in memory.
struct File {
  EFI_IMAGE_DOS_HEADER Dos{.e_magic = EFI_IMAGE_DOS_SIGNATURE, .e_lfanew = sizeof Dos};
  EFI_IMAGE_NT_HEADERS64 Nt{
      EFI_IMAGE_NT_SIGNATURE,
      {.Machine = EFI_IMAGE_MACHINE_X64, .NumberOfSections = 1, .SizeOfOptionalHeader = 240},
      {.Magic = EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC,
       .AddressOfEntryPoint = kSectionRva + 4,
       .BaseOfCode = 0x200,
       .ImageBase = kLinkedAt,
       .SectionAlignment = 16,
       .SizeOfImage = kSectionRva + sizeof(Contents) + kZeroedSize,
       .SizeOfHeaders = 0x200,
       .NumberOfRvaAndSizes = 16}};
  EFI_IMAGE_SECTION_HEADER Section{
      ".data", sizeof(Contents) + kZeroedSize, kSectionRva, sizeof(Contents), 0x200, 0, 0, 0, 0, 0};
  UINT8 Gap[0x200 - sizeof Dos - sizeof Nt - sizeof Section] = {};
  Contents Data;
  UINT8 Trailer[0x100] = {};

  File() {
    auto& Directories = Nt.OptionalHeader.DataDirectory;
    Directories[2] = {kSectionRva + offsetof(Contents, Resources), sizeof Data.Resources};
    Directories[5] = {kSectionRva + offsetof(Contents, Block), 16};
    Directories[6] = {kSectionRva + offsetof(Contents, Debug), sizeof Data.Debug};
    Data.Debug.RVA = kSectionRva + offsetof(Contents, CodeView);
  }
};

constexpr UINT16 kStripped = offsetof(File, Section);

std::vector<UINT8> Terse(const File& Pe, UINT16 StrippedSize = kStripped) {
  const auto& Optional = Pe.Nt.OptionalHeader;
  const EFI_TE_IMAGE_HEADER Header{EFI_TE_IMAGE_HEADER_SIGNATURE,
                                   EFI_IMAGE_MACHINE_X64,
                                   1,
                                   0,
                                   StrippedSize,
                                   Optional.AddressOfEntryPoint,
                                   Optional.BaseOfCode,
                                   kLinkedAt,
                                   {Optional.DataDirectory[5], Optional.DataDirectory[6]}};
  const ByteSpan Kept = BytesOf(Pe).subspan(kStripped - sizeof Header);
  std::vector<UINT8> Bytes{Kept.begin(), Kept.end()};
  WriteUnaligned(Bytes.data(), Header);
  return Bytes;
}

struct Loader {
  EFI_STATUS Load(ByteSpan Bytes) {
    Context = ImageContextFor(Bytes);
    RETURN_IF_ERROR(PeCoffLoaderGetImageInfo(Context));
    Memory.assign(Context.ImageSize, 0xCC);
    Context.ImageAddress = ToAddress(Memory.data());
    RETURN_IF_ERROR(PeCoffLoaderLoadImage(Context));
    if (Context.FixupDataSize > 128_KiB) return EFI_OUT_OF_RESOURCES;
    Log.resize(Context.FixupDataSize);
    Context.FixupData = Log.data();
    return PeCoffLoaderRelocateImage(Context);
  }

  PE_COFF_IMAGE_CONTEXT Context{};
  std::vector<UINT8> Memory, Log;
};

TEST(PeCoff, BothFormatsLoadAndRelocate) {
  const File Pe;
  const auto Te = Terse(Pe);
  for (const ByteSpan Bytes : {BytesOf(Pe), ByteSpan{Te}}) {
    Loader Image;
    ASSERT_EQ(Image.Load(Bytes), EFI_SUCCESS);
    const bool IsTe = Image.Context.IsTeImage;
    const UINT64 Origin = Image.Context.ImageAddress - (IsTe ? kStripped - 40 : 0);
    const auto& Data = *ToPointer<Contents>(Origin + kSectionRva);
    EXPECT_EQ(Image.Context.EntryPoint, Origin + kSectionRva + 4);
    EXPECT_EQ(Data.Pointer, Origin + 0x410);
    EXPECT_EQ(Data.Pointer32, static_cast<UINT32>(Origin + 0x414));
    EXPECT_THAT(std::span{Image.Memory}.last(kZeroedSize), testing::Each(0));
    EXPECT_STREQ(Image.Context.PdbPointer, "a/B.dll");
    EXPECT_EQ(GetImagePdbPath(Image.Memory.data()), Image.Context.PdbPointer);
    EXPECT_EQ(FindImageBaseByAddress(Image.Context.EntryPoint), Image.Context.ImageAddress);
    EXPECT_EQ(Image.Context.HiiResourceData, IsTe ? 0 : Origin + 0x408);
    EXPECT_EQ(PeCoffLoaderGetMachineType(Image.Memory.data()), EFI_IMAGE_MACHINE_X64);

    // ImageBase follows the image, so that a second relocation changes nothing.
    ASSERT_EQ(PeCoffLoaderRelocateImage(Image.Context), EFI_SUCCESS);
    EXPECT_EQ(Data.Pointer, Origin + 0x410);
  }
  EXPECT_EQ(Loader{}.Load(Terse(Pe, 40)), EFI_UNSUPPORTED);
}

TEST(PeCoff, RuntimeRelocationSparesWhatTheImageChanged) {
  Loader Image;
  ASSERT_EQ(Image.Load(BytesOf(File{})), EFI_SUCCESS);
  auto& Data = *ToPointer<Contents>(Image.Context.ImageAddress + kSectionRva);
  Data.Pointer32 = 7;
  ASSERT_EQ(PeCoffLoaderRelocateForRuntime(Image.Context, 0xFFFF800000000000), EFI_SUCCESS);
  EXPECT_EQ(Data.Pointer, 0xFFFF800000000410);
  EXPECT_EQ(Data.Pointer32, 7U);
}

TEST(PeCoff, EachFaultHasItsStatusAndReason) {
  constexpr UINTN kEnd = sizeof(Contents) + kZeroedSize;
  const struct {
    void (*Damage)(File&);
    EFI_STATUS Status;
    UINT32 Error;
  } kCases[] = {
      {[](File& F) { F.Section.SizeOfRawData += 0x100; }, EFI_SUCCESS, 0},
      {[](File& F) { F.Section.SizeOfRawData += 0x101; }, EFI_UNSUPPORTED, 1},
      {[](File& F) { F.Nt.OptionalHeader.DataDirectory[4] = {0x200, 0x1000}; }, EFI_UNSUPPORTED, 1},
      {[](File& F) { F.Nt.OptionalHeader.Magic = 0; }, EFI_UNSUPPORTED, 3},
      {[](File& F) { F.Nt.FileHeader.Machine = 1; }, EFI_UNSUPPORTED, 0},
      {[](File& F) { F.Nt.FileHeader.NumberOfSections = 5; }, EFI_UNSUPPORTED, 11},
      {[](File& F) { F.Section.VirtualAddress = 0x100; }, EFI_UNSUPPORTED, 11},
      {[](File& F) { F.Nt.FileHeader.Characteristics = 1; }, EFI_INVALID_PARAMETER, 5},
      {[](File& F) { F.Nt.FileHeader.Characteristics = 1, F.Nt.OptionalHeader.Subsystem = 12; },
       EFI_LOAD_ERROR, 4},
      {[](File& F) { F.Nt.OptionalHeader.AddressOfEntryPoint = kSectionRva + kEnd; },
       EFI_INVALID_PARAMETER, 5},
      {[](File& F) { F.Nt.OptionalHeader.SectionAlignment = 1U << 31; }, EFI_INVALID_PARAMETER, 7},
      {[](File& F) { ++F.Section.VirtualSize; }, EFI_LOAD_ERROR, 8},
      {[](File& F) { F.Data.Block.SizeOfBlock = 0; }, EFI_LOAD_ERROR, 9},
      {[](File& F) { F.Data.Block.SizeOfBlock = 18; }, EFI_LOAD_ERROR, 9},
      {[](File& F) { F.Data.Entries[2] = Relocation(10, kEnd - 7); }, EFI_LOAD_ERROR, 9},
      {[](File& F) { F.Data.Entries[2] = Relocation(4, 0); }, EFI_UNSUPPORTED, 9},
      {[](File& F) { F.Data.Debug.SizeOfData = 23; }, EFI_UNSUPPORTED, 11},
      {[](File& F) { F.Data.Resources.Numbered.OffsetToData = 57; }, EFI_UNSUPPORTED, 11},
  };
  for (const auto& Case : kCases) {
    SCOPED_TRACE(&Case - kCases);
    File Pe;
    Case.Damage(Pe);
    Loader Image;
    EXPECT_EQ(Image.Load(BytesOf(Pe)), Case.Status);
    EXPECT_EQ(Image.Context.ImageError, Case.Error);
  }
}

// The sanitizer judges: whatever a byte holds, nothing outside the two buffers is touched.
TEST(PeCoff, NoDamagedByteLeadsOutsideTheImage) {
  const File Pe;
  for (const auto& Whole :
       {std::vector<UINT8>{BytesOf(Pe).begin(), BytesOf(Pe).end()}, Terse(Pe)}) {
    for (UINTN Index = 0; Index < Whole.size(); ++Index) {
      for (const UINT8 Flip : {0x01, 0x10, 0xFF}) {
        auto Damaged = Whole;
        Damaged[Index] ^= Flip;
        const ByteSpan Bytes = Damaged;
        auto Probe = ImageContextFor(Bytes);
        if (EFI_ERROR(PeCoffLoaderGetImageInfo(Probe)) || Probe.ImageSize > 128_KiB) continue;
        Loader{}.Load(Bytes);
      }
    }
  }
}

}  // namespace
