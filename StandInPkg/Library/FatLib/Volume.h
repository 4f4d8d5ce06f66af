// A FAT volume below the level of files: where its areas lie, and its allocation table.
#pragma once

#include <optional>

#include "Disk.h"
#include "Format.h"

namespace Fat {

// Offsets and sizes count bytes.
struct Layout {
  UINT8 EntryBits;  // 12, 16 or 32.
  UINT32 ClusterSize;
  UINT32 ClusterCount;
  UINT64 TableOffset;  // Of the first table in use.
  UINT64 TableSize;
  UINT8 TableCount;
  UINT64 RootOffset;  // Before FAT32 the root directory has an area of its own.
  UINT32 RootSize;
  UINT32 RootCluster;
  UINT64 DataOffset;
  UINT64 IdentityOffset;
  UINT64 InfoOffset;  // These two are 0 where there is none.
  UINT64 BackupBootOffset;
};

class Volume {
 public:
  static constexpr UINT32 kFreeCluster = 0;
  static constexpr UINT32 kEndOfChain = 0x0FFFFFFF;

  explicit Volume(EFI_BLOCK_IO_PROTOCOL& Device) : mDisk(Device) {}

  // EFI_UNSUPPORTED       This is no FAT volume.
  // EFI_VOLUME_CORRUPTED  Its areas do not fit each other or the device.
  EFI_STATUS Mount();

  Disk& Storage() { return mDisk; }
  const Layout& Geometry() const { return mLayout; }

  bool IsCluster(UINT32 Cluster) const { return Cluster - kFirstCluster < mLayout.ClusterCount; }
  UINT64 ClusterOffset(UINT32 Cluster) const {
    return mLayout.DataOffset + UINT64{Cluster - kFirstCluster} * mLayout.ClusterSize;
  }
  UINT64 ClustersFor(UINT64 Size) const {
    return (Size + mLayout.ClusterSize - 1) / mLayout.ClusterSize;
  }
  UINT32 FirstClusterOf(const DirectoryEntry& Entry) const {
    return Entry.ClusterLow | (mLayout.EntryBits == 32 ? UINT32{Entry.ClusterHigh} << 16 : 0);
  }

  // A cluster's entry in the table. Every end mark reads as kEndOfChain.
  EFI_STATUS GetLink(UINT32 Cluster, UINT32& Next);
  EFI_STATUS SetLink(UINT32 Cluster, UINT32 Next);

  EFI_STATUS CountFree(UINT32& Count);

  // Takes a free cluster as a chain of its own, or gives EFI_VOLUME_FULL.
  EFI_STATUS Allocate(UINT32& Cluster);
  EFI_STATUS Free(UINT32 Cluster);

  // The copies of the label in the boot sectors.
  EFI_STATUS SetBootLabel(const ShortName& Label);

  EFI_STATUS Flush();

 private:
  struct EntryPlace {
    UINT64 Offset;
    UINTN Size;
    UINT32 Shift;
    UINT32 Mask;
  };

  EntryPlace PlaceOf(UINT32 Cluster) const;
  EFI_STATUS UpdateInfoSector();

  Disk mDisk;
  Layout mLayout{};
  std::optional<UINT32>
      mFreeCount;  // Counted when first needed; the volume's own note may be stale.
  UINT32 mNextFree = kFirstCluster;
  bool mTableChanged = false;
};

}  // namespace Fat
