// The two formats, and their checks.
#include "PartitionTable.h"

#include <algorithm>

#include <Library/MemoryLib.h>
#include <Library/TableChecksumLib.h>
#include <Support/ByteReader.h>

namespace {

#pragma pack(push, 1)
struct MbrEntry {
  bool IsUsed() const { return Type != 0 && Size != 0; }
  bool IsProtective() const { return Type == 0xEE; }
  bool IsExtended() const { return Type == 0x05 || Type == 0x0F || Type == 0x85; }

  UINT8 BootFlag;
  UINT8 FirstChs[3];
  UINT8 Type;
  UINT8 LastChs[3];
  UINT32 Start;
  UINT32 Size;
};

// The first block of an MBR disk; each record in a chain of logical partitions is read with the
// same layout.
struct Mbr {
  static constexpr UINT16 kSignature = 0xAA55;

  UINT8 Code[440];
  UINT8 DiskId[4];
  UINT16 Reserved;
  MbrEntry Entries[4];
  UINT16 Signature;
};
static_assert(sizeof(Mbr) == 512);

struct GptHeader {
  static constexpr UINT64 kSignature = MakeSignature("EFI PART");

  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 HeaderCrc;
  UINT32 Reserved;
  EFI_LBA MyLba;
  EFI_LBA AlternateLba;
  EFI_LBA FirstUsableLba;
  EFI_LBA LastUsableLba;
  EFI_GUID DiskGuid;
  EFI_LBA EntriesLba;
  UINT32 EntryCount;
  UINT32 EntrySize;
  UINT32 EntriesCrc;
};
// Packing matters here: with natural alignment the size would round up to 96, and ReadGptHeader
// would refuse a HeaderSize of 92.
static_assert(sizeof(GptHeader) == 92);
#pragma pack(pop)

// Attributes and a name follow.
struct GptEntry {
  EFI_GUID Type;
  UINT8 UniqueGuid[16];
  EFI_LBA FirstLba;
  EFI_LBA LastLba;
};

constexpr UINT64 kMaxGptEntriesSize = 1_MiB;
constexpr UINT32 kFirstLogicalNumber = 5;
// Bounds the walk along a chain, which on disk may lead back to itself.
constexpr UINT32 kMaxLogicalPartitions = 128;

class TableReader {
 public:
  TableReader(EFI_BLOCK_IO_PROTOCOL& Disk, PartitionList& Result)
      : mDisk(Disk), mMedia(*Disk.Media), mResult(Result) {}

  // A protective entry in the MBR marks the disk as GPT, and the MBR's own entries are then not
  // used. Without one, its four entries are the table.
  EFI_STATUS Read() {
    Mbr Record;
    RETURN_IF_ERROR(ReadMbr(0, Record));
    if (std::ranges::none_of(Record.Entries, &MbrEntry::IsProtective))
      return AddMbrPartitions(Record);
    if (!EFI_ERROR(AddGptPartitions(1))) return EFI_SUCCESS;
    // The primary table may have added partitions before it failed; left in the list, they would
    // collide with the same ones from the backup.
    mResult.Clear();
    return AddGptPartitions(mMedia.LastBlock);
  }

 private:
  EFI_STATUS ReadBytes(EFI_LBA Lba, UINT64 Size, PoolBytes& Bytes) {
    // Rounds up to whole blocks: the 92 bytes of a GPT header take one block of 512. BlockSize
    // must not be 0, which PartitionedDisk::Supports sees to.
    const UINT64 Blocks = (Size + mMedia.BlockSize - 1) / mMedia.BlockSize;
    if (!FitsWithin(Lba, Blocks, mMedia.LastBlock + 1)) return EFI_VOLUME_CORRUPTED;
    RETURN_IF_ERROR(Bytes.Resize(Blocks * mMedia.BlockSize));
    return mDisk.ReadBlocks(&mDisk, mMedia.MediaId, Lba, Bytes.size(), Bytes.data());
  }

  EFI_STATUS ReadMbr(EFI_LBA Lba, Mbr& Record) {
    PoolBytes Block;
    RETURN_IF_ERROR(ReadBytes(Lba, sizeof Record, Block));
    Record = *ByteReader{Block}.Read<Mbr>();
    return Record.Signature == Mbr::kSignature ? EFI_SUCCESS : EFI_NOT_FOUND;
  }

  // Kind is both the type of the table and that of the signature.
  EFI_STATUS Add(UINT32 Number, UINT64 Start, UINT64 Size, UINT8 Kind, ByteSpan Signature) {
    // Both ranges exclude their end, so neighbours may touch: after a partition in blocks 1 to 9,
    // a start of 10 is accepted and one of 9 is not.
    const auto Overlaps = [&](const HARDDRIVE_DEVICE_PATH& Other) {
      return Start < Other.PartitionStart + Other.PartitionSize &&
             Other.PartitionStart < Start + Size;
    };
    // A volume without partitions may describe itself as one that starts at block 0.
    if (Start == 0 || !FitsWithin(Start, Size, mMedia.LastBlock + 1) ||
        std::ranges::any_of(mResult, Overlaps)) {
      return EFI_VOLUME_CORRUPTED;
    }
    HARDDRIVE_DEVICE_PATH Node{
        kNodeHeader<HARDDRIVE_DEVICE_PATH>, Number, Start, Size, {}, Kind, Kind};
    // An MBR disk ID fills 4 bytes and a GUID 16; what the signature does not fill stays zero.
    std::ranges::copy(Signature, Node.Signature);
    return mResult.Append(Node);
  }

  // Two bases apply: entry 0 counts from the record that holds it, entry 1 from the start of the
  // extended partition. With that at 20, a link of 10 leads to the record at 30, and a start of 2
  // there means block 32.
  EFI_STATUS AddLogicalPartitions(const MbrEntry& Extended, ByteSpan DiskId) {
    UINT64 Offset = 0;
    UINT32 Number = kFirstLogicalNumber;
    for (UINT32 Count = 0; Count < kMaxLogicalPartitions; ++Count) {
      Mbr Record;
      RETURN_IF_ERROR(ReadMbr(Extended.Start + Offset, Record));
      if (const MbrEntry& Entry = Record.Entries[0]; Entry.IsUsed()) {
        if (!FitsWithin(Offset + Entry.Start, Entry.Size, Extended.Size)) break;
        RETURN_IF_ERROR(Add(Number++, Extended.Start + Offset + Entry.Start, Entry.Size,
                            MBR_TYPE_PCAT, DiskId));
      }
      if (!Record.Entries[1].IsExtended()) return EFI_SUCCESS;
      Offset = Record.Entries[1].Start;
    }
    return EFI_VOLUME_CORRUPTED;
  }

  EFI_STATUS AddMbrPartitions(const Mbr& Record) {
    UINT32 Number = 0;
    for (const MbrEntry& Entry : Record.Entries) {
      // Unused entries count too, so a partition keeps the number of its slot.
      ++Number;
      if (!Entry.IsUsed()) continue;
      RETURN_IF_ERROR(Entry.IsExtended()
                          ? AddLogicalPartitions(Entry, Record.DiskId)
                          : Add(Number, Entry.Start, Entry.Size, MBR_TYPE_PCAT, Record.DiskId));
    }
    return EFI_SUCCESS;
  }

  EFI_STATUS ReadGptHeader(EFI_LBA Lba, GptHeader& Header) {
    PoolBytes Block;
    RETURN_IF_ERROR(ReadBytes(Lba, sizeof Header, Block));
    Header = *ByteReader{Block}.Read<GptHeader>();
    // The checksum is defined with its own field at zero; Header still holds the stored value to
    // compare with.
    ZeroMem(&Block[offsetof(GptHeader, HeaderCrc)], sizeof Header.HeaderCrc);
    // HeaderSize has to be checked before Crc32 reads that many bytes of Block, and MyLba exposes
    // a header that was copied to another place.
    const bool IsSound = Header.Signature == GptHeader::kSignature && Header.MyLba == Lba &&
                         Header.HeaderSize >= sizeof Header && Header.HeaderSize <= Block.size() &&
                         Header.HeaderCrc == Crc32(Block.data(), Header.HeaderSize) &&
                         Header.EntrySize >= sizeof(GptEntry) &&
                         Header.LastUsableLba <= mMedia.LastBlock;
    return IsSound ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
  }

  EFI_STATUS AddGptPartitions(EFI_LBA HeaderLba) {
    GptHeader Header;
    RETURN_IF_ERROR(ReadGptHeader(HeaderLba, Header));
    // Two 32-bit factors, multiplied in 64 bits so that the limit below sees the true size.
    const UINT64 Size = UINT64{Header.EntryCount} * Header.EntrySize;
    if (Size == 0 || Size > kMaxGptEntriesSize) return EFI_VOLUME_CORRUPTED;
    PoolBytes Entries;
    RETURN_IF_ERROR(ReadBytes(Header.EntriesLba, Size, Entries));
    if (Crc32(Entries.data(), Size) != Header.EntriesCrc) return EFI_VOLUME_CORRUPTED;

    for (UINT32 Index = 0; Index < Header.EntryCount; ++Index) {
      const GptEntry Entry =
          *ByteReader{Entries}.ReadAt<GptEntry>(UINT64{Index} * Header.EntrySize);
      if (Entry.Type == EFI_GUID{}) continue;
      // Once these bounds hold, the size computed below cannot wrap. Both ends are inclusive, so
      // 10 to 19 are 10 blocks.
      if (Entry.FirstLba < Header.FirstUsableLba || Entry.LastLba < Entry.FirstLba ||
          Entry.LastLba > Header.LastUsableLba) {
        return EFI_VOLUME_CORRUPTED;
      }
      RETURN_IF_ERROR(Add(Index + 1, Entry.FirstLba, Entry.LastLba - Entry.FirstLba + 1,
                          MBR_TYPE_EFI_PARTITION_TABLE_HEADER, Entry.UniqueGuid));
    }
    return EFI_SUCCESS;
  }

  EFI_BLOCK_IO_PROTOCOL& mDisk;
  const EFI_BLOCK_IO_MEDIA& mMedia;
  PartitionList& mResult;
};

}  // namespace

// Partitions is appended to and may hold some entries after a failure; use it only on success.
EFI_STATUS ReadPartitionTable(EFI_BLOCK_IO_PROTOCOL& Disk, PartitionList& Partitions) {
  RETURN_IF_ERROR(TableReader{Disk, Partitions}.Read());
  return Partitions.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}
