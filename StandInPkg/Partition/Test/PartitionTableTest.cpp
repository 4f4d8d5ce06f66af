// Sound and damaged partition tables.
#include <vector>

#include <gtest/gtest.h>

#include <Library/BlockRequest.h>
#include <Library/MemoryLib.h>
#include <Library/TableChecksumLib.h>

#include "PartitionTable.h"

namespace {

constexpr UINT32 kBlockSize = 512;
constexpr EFI_LBA kLastBlock = 99;

// Static and thus zeroed at first, but the tests do not clear it: what one writes, the next finds.
UINT8 mBlocks[kLastBlock + 1][kBlockSize];
EFI_BLOCK_IO_MEDIA mMedia{.BlockSize = kBlockSize, .LastBlock = kLastBlock};

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL*, UINT32 Id, EFI_LBA Lba, UINTN Size,
                             void* Buffer) {
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, Id, Lba, Size, Buffer));
  CopyMem(Buffer, mBlocks[Lba], Size);
  return EFI_SUCCESS;
}

// Relies on little-endian order: the second word puts Type at byte 4 of the entry and leaves the
// CHS bytes zero. The entries begin at 446, after 440 + 4 + 2 bytes.
void PutMbrEntry(EFI_LBA Lba, UINTN Index, UINT8 Type, UINT32 Start, UINT32 Size) {
  const UINT32 Entry[] = {0, Type, Start, Size};
  CopyMem(&mBlocks[Lba][446 + Index * sizeof Entry], Entry, sizeof Entry);
  WriteUnaligned<UINT16>(&mBlocks[Lba][510], 0xAA55);
}

// The entry goes into the second slot, at byte 128, so its partition gets number 2. Four slots of
// 128 bytes fill one block.
void PutGpt(EFI_LBA Lba, EFI_LBA EntriesLba, EFI_LBA First, EFI_LBA Last) {
  const UINT64 Entry[] = {1, 1, 2, 2, First, Last};
  CopyMem(&mBlocks[EntriesLba][128], Entry, sizeof Entry);
  UINT64 Header[] = {MakeSignature("EFI PART"),
                     UINT64{92} << 32,
                     0,
                     Lba,
                     0,
                     3,
                     kLastBlock - 2,
                     0,
                     0,
                     EntriesLba,
                     UINT64{128} << 32 | 4,
                     Crc32(mBlocks[EntriesLba], kBlockSize)};
  // Computed while the checksum field in Header[2] is still 0, as the reader does it.
  Header[2] = Crc32(Header, 92);
  CopyMem(mBlocks[Lba], Header, sizeof Header);
}

// Number, start and size of each partition; nothing for a table that is refused.
using Numbers = std::vector<UINT64>;
Numbers Partitions() {
  EFI_BLOCK_IO_PROTOCOL Disk{.Media = &mMedia, .ReadBlocks = ReadBlocks};
  PartitionList Table;
  if (EFI_ERROR(ReadPartitionTable(Disk, Table))) return {};
  Numbers Result;
  for (const auto& Each : Table)
    Result.insert(Result.end(), {Each.PartitionNumber, Each.PartitionStart, Each.PartitionSize});
  return Result;
}

TEST(PartitionTableTest, MbrChainsAreFollowedButNotInCircles) {
  PutMbrEntry(0, 0, 0x0C, 1, 9);
  PutMbrEntry(0, 1, 0x05, 20, 60);
  PutMbrEntry(20, 0, 0x83, 1, 5);
  PutMbrEntry(20, 1, 0x05, 10, 20);
  PutMbrEntry(30, 0, 0x83, 2, 7);
  EXPECT_EQ(Partitions(), (Numbers{1, 1, 9, 5, 21, 5, 6, 32, 7}));
  for (const UINT32 Start : {0, 9, 96}) {  // The table itself, an overlap, past the end.
    PutMbrEntry(0, 2, 0x83, Start, 5);
    EXPECT_EQ(Partitions(), Numbers{}) << Start;
  }
  PutMbrEntry(0, 2, 0, 0, 0);
  // The record at 30 is about to link to 20 + 10, itself. Its partition has to go first, or the
  // overlap on the second pass would end the walk before the limit does.
  PutMbrEntry(30, 0, 0, 0, 0);
  PutMbrEntry(30, 1, 0x05, 10, 20);
  EXPECT_EQ(Partitions(), Numbers{});
}

TEST(PartitionTableTest, ADamagedGptGivesWayToItsBackup) {
  PutMbrEntry(0, 0, 0xEE, 1, kLastBlock);
  PutGpt(1, 2, 10, 19);
  PutGpt(kLastBlock, kLastBlock - 1, 40, 49);
  EXPECT_EQ(Partitions(), (Numbers{2, 10, 10}));
  // This byte lies in an unused slot, so only the checksum of the entries can notice it.
  mBlocks[2][500] = 1;
  EXPECT_EQ(Partitions(), (Numbers{2, 40, 10}));
  // The last usable block is 97, so an end at 99 spoils the backup as well.
  PutGpt(kLastBlock, kLastBlock - 1, 40, kLastBlock);
  EXPECT_EQ(Partitions(), Numbers{});
}

}  // namespace
