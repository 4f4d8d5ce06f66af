// FlashPacker DIRECTORY SEC DESCRIPTION...: writes code.bin, vars.bin and images/*.efi.
//
// A description is a text file about one image, a key and its value to a line: "name", "guid",
// "kind" and "image" (a path), then "apriori" (0 or 1), and any number of "depex" (a GUID) and
// "raw" (a path).
#include <cstdio>
#include <map>

#include <zstd.h>

#include <Guid/PackedVolumes.h>

#include "Volume.h"

namespace {

EFI_GUID ParseGuid(const std::string& Text) {
  EFI_GUID Guid;
  UINT8* Tail = Guid.Data4;
  const int Fields =
      std::sscanf(Text.c_str(), "%8x-%4hx-%4hx-%2hhx%2hhx-%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx",
                  &Guid.Data1, &Guid.Data2, &Guid.Data3, Tail, Tail + 1, Tail + 2, Tail + 3,
                  Tail + 4, Tail + 5, Tail + 6, Tail + 7);
  Require(Fields == 3 + std::ssize(Guid.Data4) && Text.size() == kGuidTextLength,
          "'" + Text + "' is not a GUID");
  return Guid;
}

EFI_FV_FILETYPE FileTypeOf(const std::string& Kind) {
  const std::map<std::string, EFI_FV_FILETYPE> Types{
      {"PEI_CORE", EFI_FV_FILETYPE_PEI_CORE},     {"PEIM", EFI_FV_FILETYPE_PEIM},
      {"DXE_CORE", EFI_FV_FILETYPE_DXE_CORE},     {"DXE_DRIVER", EFI_FV_FILETYPE_DRIVER},
      {"RUNTIME_DRIVER", EFI_FV_FILETYPE_DRIVER}, {"MM_CORE", EFI_FV_FILETYPE_MM_CORE},
      {"MM_DRIVER", EFI_FV_FILETYPE_MM},          {"APPLICATION", EFI_FV_FILETYPE_APPLICATION}};
  Require(Types.contains(Kind), "an image of kind " + Kind + " cannot go into a volume");
  return Types.at(Kind);
}

ImageFile ReadDescription(const std::string& Path) {
  std::ifstream Lines{Path};
  ImageFile File{};
  for (std::string Key, Value; Lines >> Key && std::getline(Lines >> std::ws, Value);) {
    if (Key == "name") File.Name = Value;
    if (Key == "guid") File.Guid = ParseGuid(Value);
    if (Key == "kind") File.Type = FileTypeOf(Value);
    if (Key == "image") File.Image = ReadFile(Value);
    if (Key == "apriori") File.IsApriori = Value == "1";
    if (Key == "depex") File.Dependencies.push_back(ParseGuid(Value));
    if (Key == "raw") File.RawSections.push_back(ReadFile(Value));
  }
  Require(!File.Image.empty(), Path + " describes no image");
  return File;
}

void RequireFit(const std::string& What, UINTN Size, UINTN Room) {
  Require(Size <= Room,
          What + ": " + std::to_string(Size) + " bytes do not fit into " + std::to_string(Room));
}

// One frame that names its size and carries its checksum, which SEC requires.
PACKED_STREAM_HEADER PackZstd(const Bytes& Volume, Bytes& Stream) {
  constexpr int kLevel = 19;
  ZSTD_CCtx* Context = ZSTD_createCCtx();
  Require(Context != nullptr, "no zstd context");
  Stream.resize(ZSTD_compressBound(Volume.size()));
  const bool Set =
      !ZSTD_isError(ZSTD_CCtx_setParameter(Context, ZSTD_c_compressionLevel, kLevel)) &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(Context, ZSTD_c_checksumFlag, 1)) &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(Context, ZSTD_c_contentSizeFlag, 1));
  const size_t Size =
      ZSTD_compress2(Context, Stream.data(), Stream.size(), Volume.data(), Volume.size());
  ZSTD_freeCCtx(Context);
  Require(Set && !ZSTD_isError(Size), "zstd failed");
  Stream.resize(Size);
  return {.UsedSize = static_cast<UINT32>(Volume.size())};
}

// A GUID-defined section that names the decoder.
void AppendPacked(Bytes& Flash, const Bytes& Volume) {
  Bytes Stream;
  const PACKED_STREAM_HEADER Header = PackZstd(Volume, Stream);
  PACKED_VOLUME_SECTION Section{
      .Guided = {kZstdPackedVolumeGuid, offsetof(PACKED_VOLUME_SECTION, Stream),
                 EFI_GUIDED_SECTION_PROCESSING_REQUIRED},
      .Stream = Header};
  Section.Common.Type = EFI_SECTION_GUID_DEFINED;
  const UINTN Size = sizeof(Section) + Stream.size();
  Require(Size < kMaxSize24, "a packed volume is too large for its section");
  EncodeSize24(Section.Common.Size, Size);
  Pad(Flash, kSectionAlignment, kErased);
  Append(Flash, Section);
  Append(Flash, Stream);
}

void Pack(const std::vector<std::string>& Arguments) {
  Require(Arguments.size() >= 2, "usage: FlashPacker DIRECTORY SEC DESCRIPTION...");
  const std::filesystem::path Directory = Arguments[0];
  const Bytes Sec = ReadFile(Arguments[1]);

  std::filesystem::remove_all(Directory / "images");
  std::vector<ImageFile> PeiFiles;
  std::vector<ImageFile> DxeFiles;
  for (const std::string& Path : std::span{Arguments}.subspan(2)) {
    const ImageFile File = ReadDescription(Path);
    std::vector<ImageFile>& Files = File.IsPei() ? PeiFiles : DxeFiles;
    for (const ImageFile& Other : Files) {
      Require(Other.Guid != File.Guid, File.Name + " has the GUID of " + Other.Name);
    }
    Files.push_back(File);
    WriteFile(Directory / "images" / (File.Name + ".efi"), File.Image);
  }

  const Bytes Pei = BuildVolume(PeiFiles, kPeiAprioriFileGuid, kPeiVolume);
  const Bytes Dxe = BuildVolume(DxeFiles, kDxeAprioriFileGuid, kDxeVolume);
  // SEC's decoder works in the end of the PEI volume's place.
  const UINTN PeiRoom = kPeiVolume.Size - kDecoderScratch.Size;
  RequireFit("the PEI volume", Pei.size(), PeiRoom);
  RequireFit("the DXE volume", Dxe.size(), kDxeVolume.Size);

  Bytes Flash;
  AppendPacked(Flash, Pei);
  AppendPacked(Flash, Dxe);
  const UINTN Room = kCodeFlash.Size - Sec.size();
  RequireFit("the packed volumes", Flash.size(), Room);
  std::cout << Directory.filename().string() << ": bytes left: " << Room - Flash.size()
            << " in flash, " << PeiRoom - Pei.size() << " in the PEI volume, "
            << kDxeVolume.Size - Dxe.size() << " in the DXE volume\n";
  Flash.resize(Room, kErased);
  Append(Flash, Sec);
  WriteFile(Directory / "code.bin", Flash);
  WriteFile(Directory / "vars.bin", BuildVariableFlash());
}

}  // namespace

int main(int Count, char** Arguments) { return RunTool(Count, Arguments, Pack); }
