// The boot sector's checks, and the allocation table.
#include "Volume.h"

#include <bit>

#include <Base/Address.h>

namespace Fat {
namespace {

constexpr UINT32 kMinSectorSize = 512;
constexpr UINT32 kMaxSectorSize = 4096;
constexpr UINT32 kMaxFat12Clusters = 4084;
// FAT12 and FAT16 are told apart by the number of clusters alone. At this limit the last cluster
// is 65,525, or 0xFFF5, still below the mark for a bad cluster, 0xFFF7.
constexpr UINT32 kMaxFat16Clusters = 65524;
constexpr UINT32 kMaxFat32Clusters = 0x0FFFFFF5;
constexpr UINT32 kEndMarkCount = 8;  // The highest values of an entry.
constexpr UINT8 kLowestMediaByte = 0xF0;

struct [[gnu::packed]] BootSector {
  ParameterBlock Common;
  Fat32Parameters Fat32;
};

// Zero has no single bit set, so this also rules out a sector or cluster size of 0, by which
// ComputeLayout would later divide.
bool LooksLikeFat(const ParameterBlock& Block) {
  const UINT32 SectorSize = Block.SectorSize;
  return std::has_single_bit(SectorSize) && SectorSize >= kMinSectorSize &&
         SectorSize <= kMaxSectorSize && std::has_single_bit(Block.SectorsPerCluster) &&
         Block.ReservedSectors != 0 && Block.TableCount != 0 && Block.Media >= kLowestMediaByte;
}

bool ApplyFat32Parameters(const BootSector& Boot, Layout& Result) {
  // An offset of 0 stands for a sector that is absent. One that claims to lie outside the reserved
  // area is treated the same way, so that no update lands in a table or in file data.
  const auto ReservedOffset = [&](UINT64 Sector) {
    return Sector < Boot.Common.ReservedSectors ? Sector * Boot.Common.SectorSize : 0;
  };
  Result.EntryBits = 32;
  Result.RootCluster = Boot.Fat32.RootCluster;
  Result.IdentityOffset = sizeof Boot;
  Result.InfoOffset = ReservedOffset(Boot.Fat32.InfoSector);
  Result.BackupBootOffset = ReservedOffset(Boot.Fat32.BackupBootSector);
  if ((Boot.Fat32.Flags & Fat32Parameters::kNotMirrored) != 0) {
    const UINT8 Active = Boot.Fat32.Flags & Fat32Parameters::kActiveTableMask;
    if (Active >= Result.TableCount) return false;
    // Without mirroring only the active table counts. The offset moves to it and the count becomes
    // 1, so SetLink leaves the other tables alone.
    Result.TableOffset += Active * Result.TableSize;
    Result.TableCount = 1;
  }
  // The subtraction is unsigned: a root cluster below kFirstCluster wraps to a huge number and
  // fails the same comparison as one beyond the end.
  return Boot.Fat32.Version == 0 && Result.RootSize == 0 &&
         Result.RootCluster - kFirstCluster < Result.ClusterCount;
}

std::optional<Layout> ComputeLayout(const BootSector& Boot, UINT64 DeviceSize) {
  const ParameterBlock& Block = Boot.Common;
  const bool IsFat32 = Block.TableSectors16 == 0;
  const UINT64 SectorSize = Block.SectorSize;
  const UINT64 Size = (Block.Sectors16 != 0 ? Block.Sectors16 : Block.Sectors32) * SectorSize;

  Layout Result{};
  Result.ClusterSize = Block.SectorsPerCluster * Block.SectorSize;
  Result.TableOffset = Block.ReservedSectors * SectorSize;
  Result.TableSize = (IsFat32 ? Boot.Fat32.TableSectors : Block.TableSectors16) * SectorSize;
  Result.TableCount = Block.TableCount;
  Result.RootOffset = Result.TableOffset + Result.TableCount * Result.TableSize;
  Result.RootSize = Block.RootEntries * sizeof(DirectoryEntry);
  Result.DataOffset = AlignUp(Result.RootOffset + Result.RootSize, SectorSize);
  // This must come before the cluster count, where Size - DataOffset would otherwise wrap.
  if (Size > DeviceSize || Result.DataOffset >= Size) return std::nullopt;

  Result.ClusterCount = static_cast<UINT32>((Size - Result.DataOffset) / Result.ClusterSize);
  if (Result.ClusterCount > (IsFat32 ? kMaxFat32Clusters : kMaxFat16Clusters)) return std::nullopt;
  Result.EntryBits = Result.ClusterCount <= kMaxFat12Clusters ? 12 : 16;
  Result.IdentityOffset = sizeof Block;
  if (IsFat32 ? !ApplyFat32Parameters(Boot, Result) : Result.RootSize == 0) return std::nullopt;

  // The table must have an entry for every cluster and for the numbers before kFirstCluster. For
  // example, 9 sectors of 512 bytes hold 3,072 entries of 12 bits.
  const UINT64 TableEntries = Result.TableSize * 8 / Result.EntryBits;
  if (TableEntries < Result.ClusterCount + kFirstCluster) return std::nullopt;
  return Result;
}

}  // namespace

EFI_STATUS Volume::Mount() {
  BootSector Boot;
  RETURN_IF_ERROR(mDisk.Read(0, sizeof Boot, &Boot));
  if (!LooksLikeFat(Boot.Common)) return EFI_UNSUPPORTED;
  const auto Computed = ComputeLayout(Boot, mDisk.Size());
  // A sector that doesn't look like FAT is EFI_UNSUPPORTED. Here it does, but its numbers
  // contradict each other.
  if (!Computed) return EFI_VOLUME_CORRUPTED;
  mLayout = *Computed;
  return EFI_SUCCESS;
}

Volume::EntryPlace Volume::PlaceOf(UINT32 Cluster) const {
  // On FAT12, cluster 3 starts at bit 36: byte 4 of the table, with a shift of 4. Two bytes are
  // always enough, as shift and entry make at most 16 bits.
  const UINT64 FirstBit = UINT64{Cluster} * mLayout.EntryBits;
  const bool IsFat32 = mLayout.EntryBits == 32;
  return {.Offset = mLayout.TableOffset + FirstBit / 8,
          .Size = IsFat32 ? sizeof(UINT32) : sizeof(UINT16),
          .Shift = static_cast<UINT32>(FirstBit % 8),
          .Mask = IsFat32 ? kEndOfChain : (1U << mLayout.EntryBits) - 1};
}

EFI_STATUS Volume::GetLink(UINT32 Cluster, UINT32& Next) {
  if (!IsCluster(Cluster)) return EFI_VOLUME_CORRUPTED;
  const EntryPlace Place = PlaceOf(Cluster);
  UINT32 Bits = 0;
  RETURN_IF_ERROR(mDisk.Read(Place.Offset, Place.Size, &Bits));
  Next = (Bits >> Place.Shift) & Place.Mask;
  // Any of the eight end marks becomes kEndOfChain, whatever the width, so callers compare with
  // one value. On FAT12 these are 0xFF8 to 0xFFF.
  if (Next > Place.Mask - kEndMarkCount) Next = kEndOfChain;
  return EFI_SUCCESS;
}

EFI_STATUS Volume::SetLink(UINT32 Cluster, UINT32 Next) {
  if (!IsCluster(Cluster)) return EFI_VOLUME_CORRUPTED;
  const EntryPlace Place = PlaceOf(Cluster);
  UINT32 Bits = 0;
  RETURN_IF_ERROR(mDisk.Read(Place.Offset, Place.Size, &Bits));
  // Keeps the bits outside the entry. On FAT12 the neighbouring entry shares a byte with this one.
  Bits = (Bits & ~(Place.Mask << Place.Shift)) | ((Next & Place.Mask) << Place.Shift);
  for (UINT8 Table = 0; Table < mLayout.TableCount; ++Table) {
    RETURN_IF_ERROR(mDisk.Write(Place.Offset + Table * mLayout.TableSize, Place.Size, &Bits));
  }
  mTableChanged = true;
  return EFI_SUCCESS;
}

EFI_STATUS Volume::CountFree(UINT32& Count) {
  // The whole table is walked once. After that, Allocate and Free keep the count up to date.
  if (!mFreeCount) {
    UINT32 Total = 0;
    for (UINT32 Cluster = kFirstCluster; IsCluster(Cluster); ++Cluster) {
      UINT32 Next;
      RETURN_IF_ERROR(GetLink(Cluster, Next));
      // The total is still 0 only at the first free cluster, which becomes the place where
      // Allocate starts.
      if (Next == kFreeCluster && Total++ == 0) mNextFree = Cluster;
    }
    mFreeCount = Total;
  }
  Count = *mFreeCount;
  return EFI_SUCCESS;
}

EFI_STATUS Volume::Allocate(UINT32& Cluster) {
  UINT32 FreeCount;
  // Has to come first, since the walk also sets mNextFree.
  RETURN_IF_ERROR(CountFree(FreeCount));
  for (UINT32 Tried = 0; FreeCount > 0 && Tried < mLayout.ClusterCount; ++Tried) {
    Cluster = mNextFree;
    // The search goes on from the last place and wraps at the end, so clusters freed behind it are
    // found on the next round.
    mNextFree = IsCluster(Cluster + 1) ? Cluster + 1 : kFirstCluster;
    UINT32 Next;
    RETURN_IF_ERROR(GetLink(Cluster, Next));
    if (Next != kFreeCluster) continue;
    RETURN_IF_ERROR(SetLink(Cluster, kEndOfChain));
    mFreeCount = FreeCount - 1;
    return EFI_SUCCESS;
  }
  return EFI_VOLUME_FULL;
}

EFI_STATUS Volume::Free(UINT32 Cluster) {
  RETURN_IF_ERROR(SetLink(Cluster, kFreeCluster));
  // If nothing has been counted yet, the later walk will find this cluster free by itself.
  if (mFreeCount) ++*mFreeCount;
  return EFI_SUCCESS;
}

EFI_STATUS Volume::SetBootLabel(const ShortName& Label) {
  VolumeIdentity Identity;
  RETURN_IF_ERROR(mDisk.Read(mLayout.IdentityOffset, sizeof Identity, &Identity));
  if (Identity.BootSignature != VolumeIdentity::kSignatureWithLabel) return EFI_SUCCESS;
  const UINT64 Offset = mLayout.IdentityOffset + offsetof(VolumeIdentity, Label);
  RETURN_IF_ERROR(mDisk.Write(Offset, sizeof Label, &Label));
  // Without a backup the offset is 0, and this writes the same label to the same place again.
  return mDisk.Write(mLayout.BackupBootOffset + Offset, sizeof Label, &Label);
}

EFI_STATUS Volume::UpdateInfoSector() {
  if (mLayout.InfoOffset == 0) return EFI_SUCCESS;
  InfoSector Info;
  RETURN_IF_ERROR(mDisk.Read(mLayout.InfoOffset, sizeof Info, &Info));
  // Both signatures must match, or a sector with other contents would be overwritten.
  if (Info.LeadSignature != InfoSector::kLeadSignature ||
      Info.Signature != InfoSector::kSignature) {
    return EFI_SUCCESS;
  }
  UINT32 FreeCount;
  RETURN_IF_ERROR(CountFree(FreeCount));
  Info.FreeClusters = FreeCount;
  Info.NextFree = mNextFree;
  return mDisk.Write(mLayout.InfoOffset, sizeof Info, &Info);
}

EFI_STATUS Volume::Flush() {
  // The info sector is updated before the disk is flushed, so it goes out with the table. If the
  // update fails, the flag stays set and the next Flush tries again.
  if (mTableChanged) RETURN_IF_ERROR(UpdateInfoSector());
  mTableChanged = false;
  return mDisk.Flush();
}

}  // namespace Fat
