// The FAT driver on images that mkfs.fat makes and that fsck.fat and mtools judge.
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <Guid/FileInfo.h>
#include <Host/DxeTest.h>
#include <Library/BlockRequest.h>
#include <Library/FatLib.h>
#include <Library/FixedAnswer.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;
constexpr UINT32 kBlockSize = 512;

std::fstream mImage;
EFI_BLOCK_IO_MEDIA mMedia{.MediaPresent = true, .BlockSize = kBlockSize};
UINTN mReads = 0;

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL*, UINT32 Id, EFI_LBA Lba, UINTN Size,
                             void* Buffer) {
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, Id, Lba, Size, Buffer));
  // Counts requests, not blocks, and leaves out those that the check refuses.
  ++mReads;
  mImage.seekg(Lba * kBlockSize).read(static_cast<char*>(Buffer), Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL*, UINT32 Id, EFI_LBA Lba, UINTN Size,
                              const void* Buffer) {
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, Id, Lba, Size, Buffer));
  // The flush lets the tools that Run starts see the data, since they open the image on their own.
  mImage.seekp(Lba * kBlockSize).write(static_cast<const char*>(Buffer), Size).flush();
  return EFI_SUCCESS;
}

class FatTest : public DxeTest {
 protected:
  ~FatTest() override { std::filesystem::remove(mPath); }

  // The output of a command in which $I is the image. It must succeed.
  std::string Run(const std::string& Command) {
    // The tools that make and check file systems are often in /usr/sbin, which the search path of
    // an ordinary user may lack.
    FILE* const Pipe = popen(("PATH=$PATH:/usr/sbin; I=" + mPath + "; " + Command).c_str(), "r");
    std::string Output;
    for (int Byte; (Byte = fgetc(Pipe)) != EOF;) Output += static_cast<char>(Byte);
    EXPECT_EQ(pclose(Pipe), 0) << Command << "\n" << Output;
    return Output;
  }

  void Format(int Bits) {
    // With one sector per cluster, the size decides which type fits: 1,440 sectors are few enough
    // for FAT12, 8,192 call for FAT16, and 68,000 still leave more than 65,524 clusters for FAT32
    // after the tables are taken off.
    const int Kilobytes = Bits == 12 ? 720 : Bits == 16 ? 4096 : 34000;
    Run("mkfs.fat -C -s1 -F" + std::to_string(Bits) + " $I " + std::to_string(Kilobytes));
    mImage.open(mPath, std::ios::in | std::ios::out | std::ios::binary);
    // LastBlock is a number and not a count: 720 KiB are 1,440 blocks, and the last is 1,439.
    mMedia.LastBlock = std::filesystem::file_size(mPath) / kBlockSize - 1;
  }

  void Mount() {
    InstallFatDriver(gImageHandle);
    mHandle = Install(mDisk);
    ASSERT_EQ(gBS->ConnectController(mHandle, nullptr, nullptr, true), EFI_SUCCESS);
    auto* const Volume = LocateProtocolOrNull<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>();
    Volume->OpenVolume(Volume, &mRoot);
  }

  EFI_FILE_HANDLE Open(const std::u16string& Path, UINT64 Mode = kCreate, UINT64 Attributes = 0) {
    EFI_FILE_HANDLE File = nullptr;
    EXPECT_EQ(mRoot->Open(mRoot, &File, Path.c_str(), Mode, Attributes), EFI_SUCCESS);
    return File;
  }

  static EFI_STATUS Write(EFI_FILE_HANDLE File, const std::string& Data) {
    UINTN Size = Data.size();
    return File->Write(File, &Size, Data.data());
  }

  static EFI_STATUS Change(EFI_FILE_HANDLE File, auto Edit) {
    // The buffer is larger than most names need and starts as zeros, so Edit can put in a longer
    // name than GetInfo returned. The alignment suits the 64-bit fields of EFI_FILE_INFO.
    alignas(8) UINT8 Buffer[602] = {};
    UINTN Size = sizeof Buffer;
    RETURN_IF_ERROR(File->GetInfo(File, &EFI_FILE_INFO::kGuid, &Size, Buffer));
    Edit(*reinterpret_cast<EFI_FILE_INFO*>(Buffer));
    return File->SetInfo(File, &EFI_FILE_INFO::kGuid, sizeof Buffer, Buffer);
  }

  static EFI_STATUS Rename(EFI_FILE_HANDLE File, const std::u16string& Name) {
    return Change(File, [&](EFI_FILE_INFO& Info) {
      // Two bytes for each character and two for the terminating null: "OLD" takes 8.
      std::memcpy(Info.FileName, Name.c_str(), 2 * Name.size() + 2);
    });
  }

  static std::string Pattern(UINTN Size) {
    std::string Text;
    // The text runs 0123456789101112 and so on. As it doesn't repeat from block to block, swapped
    // or misplaced clusters show up in a comparison.
    for (UINTN Number = 0; Text.size() < Size; ++Number) Text += std::to_string(Number);
    return Text.substr(0, Size);
  }

  // The process number keeps test processes that run at the same time from sharing an image.
  const std::string mPath = testing::TempDir() + "corvat-fat-" + std::to_string(getpid());
  EFI_BLOCK_IO_PROTOCOL mDisk{0, &mMedia, nullptr, ReadBlocks, WriteBlocks, kAnswer<EFI_SUCCESS>};
  EFI_HANDLE mHandle = nullptr;
  EFI_FILE_HANDLE mRoot = nullptr;
};

class EveryFatTest : public FatTest, public testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(Bits, EveryFatTest, testing::Values(12, 16, 32));

TEST_P(EveryFatTest, ChangesLeaveAVolumeThatOtherToolsAccept) {
  Format(GetParam());
  Run("mmd -i $I ::old && echo hello | mcopy -i $I - '::old/From the host.txt'");
  Mount();

  auto* const Folder = Open(u"A long folder", kCreate, EFI_FILE_DIRECTORY);
  auto* const Data = Open(u"A long folder\\data.bin");
  const std::string Bytes = Pattern(100'000);
  // The 32 names differ only in a last letter outside ASCII, so their short names need telling
  // apart. Each round also grows data.bin to 100,000 bytes and cuts it to 70,001, which mixes its
  // allocations with those of the folder and the small files.
  for (char16_t Letter = 0x410; Letter < 0x430; ++Letter) {
    auto* const File = Open(u"\\a LONG folder\\Similar name " + std::u16string{Letter});
    EXPECT_EQ(Write(File, "x"), EFI_SUCCESS);
    EXPECT_EQ(Write(Data, Bytes), EFI_SUCCESS);
    // Letters with odd codes are deleted and the others kept, 16 of each, so entries are removed
    // between ones that stay.
    EXPECT_EQ(Letter % 2 != 0 ? File->Delete(File) : File->Close(File), EFI_SUCCESS);
    EXPECT_EQ(Change(Data, [](EFI_FILE_INFO& Info) { Info.FileSize = 70'001; }), EFI_SUCCESS);
    Data->SetPosition(Data, 0);
  }
  // This is 1,000 bytes past the end at 70,001. The gap must read as zeros, which the comparison
  // with mtype's output checks.
  Data->SetPosition(Data, 71'001);
  EXPECT_EQ(Write(Data, "end"), EFI_SUCCESS);

  // The first two moves must fail: one would put the folder inside itself, and the other takes the
  // name of "old", as case doesn't matter.
  EXPECT_EQ(Rename(Folder, u"\\A long folder\\inside"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Rename(Folder, u"OLD"), EFI_ACCESS_DENIED);
  EXPECT_EQ(Rename(Folder, u"\\old\\Moved here"), EFI_SUCCESS);
  EXPECT_EQ(Folder->Delete(Folder), EFI_WARN_DELETE_FAILURE);
  // The 10 bytes are the four letters and the null, at two bytes each.
  EXPECT_EQ(mRoot->SetInfo(mRoot, &EFI_FILE_SYSTEM_VOLUME_LABEL::kGuid, 10, u"Mine"), EFI_SUCCESS);
  EXPECT_EQ(Data->Close(Data), EFI_SUCCESS);

  Run("fsck.fat -n $I && mlabel -s -i $I :: | grep MINE");
  // A plain comparison in EXPECT_TRUE keeps some 70 KB of text out of the message when it fails.
  EXPECT_TRUE(Run("mtype -i $I '::old/Moved here/data.bin'") ==
              Bytes.substr(0, 70'001) + std::string(1000, '\0') + "end");
  // The path leads through the ".." of the moved folder, which must now mean "old" and no longer
  // the root.
  auto* const Hello = Open(u"old\\Moved here\\..\\from the HOST.txt", EFI_FILE_MODE_READ);
  char Text[16] = {};
  UINTN Size = sizeof Text;
  EXPECT_EQ(Hello->Read(Hello, &Size, Text), EFI_SUCCESS);
  EXPECT_STREQ(Text, "hello\n");
}

TEST_F(FatTest, AFullVolumeStaysConsistent) {
  Format(12);
  Mount();
  auto* const File = Open(u"big");
  // The image has 720 KiB, so this write can't fit. The loop after it then takes what room is
  // left, a block at a time.
  EXPECT_EQ(Write(File, std::string(1_MiB, 'x')), EFI_VOLUME_FULL);
  while (Write(File, std::string(kBlockSize, 'y')) == EFI_SUCCESS) continue;
  EFI_FILE_HANDLE Other;
  EXPECT_EQ(mRoot->Open(mRoot, &Other, u"folder", kCreate, EFI_FILE_DIRECTORY), EFI_VOLUME_FULL);
  // Empty files need no clusters, so they can still be created until there is no room for another
  // entry. Each name is one letter longer than the last and therefore new.
  std::u16string Name = u"n";
  while (mRoot->Open(mRoot, &Other, (Name += u'n').c_str(), kCreate, 0) == EFI_SUCCESS) continue;
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  Run("fsck.fat -n $I");
}

// As the shell's cp reads: small pieces, one after the other, from a disk where each read is a
// round trip.
TEST_F(FatTest, ASmallPieceReaderTakesSeveralLinesARead) {
  Format(16);
  const std::string Data = Pattern(2_MiB + 1000);
  std::ofstream(mPath + ".big", std::ios::binary) << Data;
  Run("mcopy -i $I $I.big ::big && rm $I.big");
  Mount();
  auto* const File = Open(u"big", EFI_FILE_MODE_READ);
  // Reset here so that the reads for mounting and for finding the file don't count.
  mReads = 0;
  std::string Read;
  for (char Piece[4096];;) {
    UINTN Size = sizeof Piece;
    ASSERT_EQ(File->Read(File, &Size, Piece), EFI_SUCCESS);
    Read.append(Piece, Size);
    // The data is 512 full pieces and one of 1,000 bytes, and that short one ends the loop.
    if (Size < sizeof Piece) break;
  }
  EXPECT_TRUE(Read == Data);
  // 129 lines of 16 KiB: one read for each eight, and a few for the table.
  EXPECT_LE(mReads, 24U);
}

TEST_F(FatTest, HandlesOutliveTheirFileAndTheirVolume) {
  Format(12);
  Mount();
  auto* const First = Open(u"file", kCreate, EFI_FILE_READ_ONLY);
  auto* const Second = Open(u"FILE", kReadWrite);
  EXPECT_EQ(Write(Second, "x"), EFI_ACCESS_DENIED);
  // The attribute is cleared through a third handle, which is open for reading only.
  EXPECT_EQ(
      Change(Open(u"file", EFI_FILE_MODE_READ), [](EFI_FILE_INFO& Info) { Info.Attribute = 0; }),
      EFI_SUCCESS);
  EXPECT_EQ(First->Delete(First), EFI_SUCCESS);
  // The second handle still has its node, but the file behind it is gone.
  EXPECT_EQ(Write(Second, "x"), EFI_DEVICE_ERROR);

  auto* const Kept = Open(u"kept");
  Write(Kept, "unflushed");
  // Kept was neither flushed nor closed, so disconnecting has to bring its data to the disk. mtype
  // checks that below.
  EXPECT_EQ(gBS->DisconnectController(mHandle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Write(Kept, "x"), EFI_NO_MEDIA);
  EXPECT_EQ(Run("mtype -i $I ::kept"), "unflushed");
}

// The link of the second of a file's four clusters: a loop, free, out of range, an early end.
class DamagedFatTest : public FatTest, public testing::WithParamInterface<UINT16> {};
// The file has clusters 2 to 5, and the link of 3 is replaced. 2 leads back to the start, 0 marks
// a free cluster, and 0xF000 is 61,440 where the volume has about 8,000. 0xFFFF ends the chain
// after 1,024 of the 2,048 bytes that the entry claims.
INSTANTIATE_TEST_SUITE_P(Links, DamagedFatTest, testing::Values(2, 0, 0xF000, 0xFFFF));

TEST_P(DamagedFatTest, ABadChainIsReported) {
  Format(16);
  Run("head -c 2048 /dev/zero | mcopy -i $I - ::file");
  const UINT16 Link = GetParam();
  // The table starts in block 1, and the entry of cluster 3 is 6 bytes into it. This happens
  // before Mount, so the driver never sees the intact link.
  mImage.seekp(kBlockSize + 3 * sizeof Link)
      .write(reinterpret_cast<const char*>(&Link), sizeof Link);
  Mount();
  EXPECT_EQ(Write(Open(u"file"), "x"), EFI_VOLUME_CORRUPTED);
}

}  // namespace
