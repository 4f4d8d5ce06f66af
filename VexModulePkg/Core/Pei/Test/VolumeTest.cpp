// Files, sections, and the discovery of volumes.
#include <Ppi/SectionExtraction.h>

#include "Foundation.h"

namespace {

using testing::ElementsAre;

Bytes RawSection(UINT8 Value) { return Section(EFI_SECTION_RAW, {Value, 0, 0, 0}); }

class Volumes : public Foundation {
 protected:
  static EFI_PEI_FILE_HANDLE Named(UINT32 Number) {
    const EFI_GUID Name = Guid(Number);
    EFI_PEI_FV_HANDLE Any = nullptr;
    EFI_PEI_FILE_HANDLE Found = nullptr;
    Core.Fv[0].FvPpi->FindFileByName(Core.Fv[0].FvPpi, &Name, &Any, &Found);
    return Found;
  }

  static std::vector<UINT32> FilesOfType(EFI_FV_FILETYPE Type) {
    std::vector<UINT32> Names;
    EFI_PEI_FILE_HANDLE Next = nullptr;
    while (Table().FfsFindNextFile(Services(), Type, Core.Fv[0].FvHandle, &Next) == EFI_SUCCESS) {
      Names.push_back(static_cast<EFI_GUID*>(Next)->Data1);
    }
    return Names;
  }

  // The first byte of each raw section, with its authentication status in the byte above.
  static std::vector<UINT32> RawSections(UINT32 Number) {
    std::vector<UINT32> Found;
    void* Data = nullptr;
    UINT32 Status = 0;
    while (Table().FindSectionData3(Services(), EFI_SECTION_RAW, Found.size(), Named(Number), &Data,
                                    &Status) == EFI_SUCCESS) {
      Found.push_back(Status << 8 | *static_cast<UINT8*>(Data));
    }
    return Found;
  }

  static void Announce(void* Base, UINT32 Status = 0, EFI_GUID Format = kFirmwareFileSystem2Guid) {
    PeiSvcInstallFvInfoPpi(false, Format, Base, 0, nullptr, nullptr, Status);
  }
};

TEST_F(Volumes, StateAndTypeDecideWhichFilesAreSeen) {
  Bytes Unfinished = File(Guid(3), 6, {}, 0x01);
  Unfinished[22] = 0x7F;  // Its size means nothing.
  Start(Volume({File(Guid(1), 6, {RawSection(1)}, 0x07, 0x40 | 0x04 | 0x02 | 0x08),
                File(Guid(2), 6, {RawSection(1)}, 0x17), Unfinished, File(Guid(4), 0xF0, {}),
                File(Guid(5), 7, {}, 0x0F), File(Guid(6), 8, {}), File(Guid(7), 6, {}, 0x03),
                File(Guid(8), 6, {})}));
  EXPECT_THAT(FilesOfType(EFI_FV_FILETYPE_ALL), ElementsAre(1, 5, 6));
  EXPECT_THAT(FilesOfType(0xFF), ElementsAre(1, 6));
  EXPECT_THAT(FilesOfType(7), ElementsAre(5));
  EXPECT_THAT(FilesOfType(0xF0), ElementsAre());

  EFI_FV_FILE_INFO Info{};
  ASSERT_EQ(Table().FfsGetFileInfo(Named(1), &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.FileAttributes, 0x300U | 18);
  EXPECT_EQ(Info.BufferSize, 8U);
  EXPECT_EQ(Table().FfsGetFileInfo(AtOffset(Named(1), 32), &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Table().FfsGetFileInfo(&Info, &Info), EFI_INVALID_PARAMETER);
}

TEST_F(Volumes, DamageIsAnAssertionAndNeverALoop) {
  const Bytes Whole = Volume({File(Guid(1), 6, {RawSection(1)}, 0x07, FFS_ATTRIB_CHECKSUM)});
  constexpr UINTN kFile = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
  // The name, the data, a size of zero and one beyond the volume, the last two with a right sum.
  const std::vector<std::vector<std::pair<UINTN, int>>> Changes{
      {{0, 1}}, {{28, 1}}, {{20, -32}, {16, 32}}, {{21, 1}, {16, -1}}};
  for (const auto& Change : Changes) {
    Bytes Damaged = Whole;
    for (const auto& [Offset, Delta] : Change) Damaged[kFile + Offset] += Delta;
    Start(Damaged);
    EXPECT_ASSERTION(FilesOfType(6), "IsCorrupt");
  }
  for (const UINT32 Header : {0x19000000, 0x19000005, 0x19FFFFFF}) {
    Start(Volume({File(Guid(1), 6, {Raw(Header)})}));
    EXPECT_ASSERTION(RawSections(1), "IsCorrupt");
  }
}

TEST_F(Volumes, SectionsAreCountedDepthFirstThroughWhatCanBeOpened) {
  Start(
      Volume({File(Guid(1), 2,
                   {Section(EFI_SECTION_COMPRESSION, RawSection(1)), Guided(7, 0x01, RawSection(2)),
                    Guided(8, 0x02, Guided(9, 0, RawSection(3))), RawSection(4)})}));
  EXPECT_THAT(RawSections(1), ElementsAre(0x603, 4));

  static int Extractions = 0;
  const EFI_PEI_DECOMPRESS_PPI Decompressor{
      [](const EFI_PEI_DECOMPRESS_PPI*, const void* Input, void** Output, UINTN* Size) EFIAPI {
        ++Extractions;
        *Output = ToPointer(ToAddress(Input) + 4);
        *Size = 8;
        return EFI_SUCCESS;
      }};
  const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI Extractor{
      [](const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI*, const void* Input, void** Output,
         UINTN* Size, UINT32* Status) EFIAPI {
        ++Extractions;
        *Output = ToPointer(ToAddress(Input) + 24);
        *Size = 8;
        *Status = EFI_AUTH_STATUS_IMAGE_SIGNED;
        return EFI_SUCCESS;
      }};
  Install(Decompressor.kGuid, &Decompressor);
  Install(Guid(7), &Extractor);
  EXPECT_THAT(RawSections(1), ElementsAre(1, 0x603, 4));
  const EFI_GUID Definition = Guid(7);
  CreateGuidHobWithData(Definition, &Definition, sizeof Definition);
  EXPECT_THAT(RawSections(1), ElementsAre(1, 0x202, 0x603, 4));
  EXPECT_EQ(Extractions, 2);
}

TEST_F(Volumes, InnerVolumesAreAlignedRecordedAndOpenedOnce) {
  Start();
  const auto Inner = [](UINT32 Name, UINT32 Exponent) {
    return Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE,
                   Volume({File(Guid(Name), 2, {RawSection(9)})}, Exponent));
  };
  const Bytes Outer =
      Volume({File(Guid(1), 0x0B, {Inner(11, 3), Inner(12, 16)}),
              File(Guid(2), 0x0B, {Section(EFI_SECTION_PEI_DEPEX, {7, 8}), Inner(13, 3)}),
              File(Guid(3), 0x0B, {Guided(8, 0x02, Inner(14, 3))})});
  UINT8* const Base = Keep(Outer);
  Announce(Base);
  ASSERT_EQ(Core.Fv.Count, 4U);
  EXPECT_THAT(RawSections(11), ElementsAre(9));
  EXPECT_THAT(RawSections(12), ElementsAre(9));
  EXPECT_TRUE(IsAligned(ToAddress(Core.Fv[3].FvHandle), 64_KiB));
  EXPECT_EQ((*Hobs<EFI_HOB_FIRMWARE_VOLUME3>{}).FileName, Guid(1));

  Announce(Base, EFI_AUTH_STATUS_IMAGE_SIGNED);
  EXPECT_EQ(Core.Fv[1].AuthenticationStatus, EFI_AUTH_STATUS_IMAGE_SIGNED);
  Announce(Keep(Outer));
  EXPECT_EQ(Core.Fv.Count, 5U);
}

TEST_F(Volumes, OnlyTheUsedPartOfAMisalignedVolumeIsCopied) {
  Start();
  constexpr UINT32 kHeader = sizeof(EFI_FIRMWARE_VOLUME_HEADER), kUsed = kHeader + 32 + 32;
  const Bytes Extended = Join({Raw(EFI_FIRMWARE_VOLUME_EXT_HEADER{Guid(5), 32}),
                               {4, 0, 1, 0},
                               Raw(EFI_FIRMWARE_VOLUME_EXT_ENTRY_USED_SIZE_TYPE{{8, 3}, kUsed})});
  Bytes Inner = Volume({Extended, File(Guid(11), 2, {RawSection(9)}), File(Guid(12), 2, {})}, 12);
  Inner[offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset)] = kHeader;
  Announce(
      Keep(Volume({File(Guid(1), 0x0B, {Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, Inner)})})));

  EFI_FV_INFO Info{};
  ASSERT_EQ(Table().FfsGetVolumeInfo(Core.Fv[2].FvHandle, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info.FvName, Guid(5));
  EXPECT_THAT(RawSections(11), ElementsAre(9));
  EXPECT_THAT(AsBytes(Info.FvStart, Info.FvSize).subspan(kUsed), testing::Each(0xFF));
}

TEST_F(Volumes, LargeFilesExistOnlyInFfs3) {
  constexpr UINT32 kSection = 16_MiB;
  EFI_FFS_FILE_HEADER2 Header{{.Name = Guid(1), .Type = 2, .Attributes = FFS_ATTRIB_LARGE_FILE},
                              sizeof Header + kSection};
  Header.Header.IntegrityCheck = {ChecksumBytes8(&Header, sizeof Header), FFS_FIXED_CHECKSUM};
  Header.Header.State = 0xF8;
  const Bytes Next = File(Guid(2), 2, {});
  const Bytes Small = Volume({Join({Raw(Header), Raw(0x19FFFFFFU), Raw(kSection), {9}})});

  // Built in place, because vectors of this size take seconds under the sanitizers.
  constexpr UINTN kNext = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof Header + kSection;
  alignas(8) static UINT8 Large[kNext + sizeof(EFI_FFS_FILE_HEADER)];
  auto* const VolumeHeader =
      static_cast<EFI_FIRMWARE_VOLUME_HEADER*>(CopyMem(Large, Small.data(), Small.size()));
  CopyMem(Large + kNext, Next.data(), Next.size());
  VolumeHeader->FvLength = sizeof Large;

  Start();
  Announce(Large);
  EXPECT_EQ(Named(1), nullptr);
  EXPECT_EQ(Named(2), Large + kNext);

  Start();
  VolumeHeader->FileSystemGuid = kFirmwareFileSystem3Guid;
  Announce(Large, 0, kFirmwareFileSystem3Guid);
  EXPECT_THAT(RawSections(1), ElementsAre(9));
}

TEST_F(Volumes, AVolumeWaitsForTheParserOfItsFormat) {
  Start();
  std::vector<void*> Bases;
  for (UINT32 Index = 0; Index < 12; ++Index) {
    Announce(Bases.emplace_back(Keep(Volume({}))), 0, Guid(Index % 3));
  }
  const EFI_PEI_FIRMWARE_VOLUME_PPI Parser = *Core.Fv[0].FvPpi;
  for (UINT32 Format = 0; Format < 3; ++Format) {
    ASSERT_EQ(Core.Fv.Count, 1 + 4 * Format);
    Install(Guid(Format), &Parser);
    for (UINTN Index = 0; Index < 4; ++Index) {
      EXPECT_EQ(Core.Fv[1 + 4 * Format + Index].FvHandle, Bases[3 * Index + Format]);
    }
  }
}

}  // namespace
